// Reading the processor's features: CPUID and XGETBV on x86, the auxiliary
// vector's hardware capabilities on ARM.

#include "dispatch/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) || defined(__arm__)
#include <sys/auxv.h>
#endif

namespace hlqvr {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// The extended-state bits XGETBV reports the OS saves: SSE and AVX state,
// and the three parts of the AVX-512 state (opmask, ZMM0-15's upper halves,
// ZMM16-31).
constexpr unsigned xcr0_sse_avx = 0x06U;
constexpr unsigned xcr0_avx512 = 0xe0U;

bool avx512_vaes_usable(bool osxsave) {
  if (!osxsave) {
    return false;
  }
  unsigned xcr0 = 0;
  unsigned xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0U));
  if ((xcr0 & (xcr0_sse_avx | xcr0_avx512)) != (xcr0_sse_avx | xcr0_avx512)) {
    return false;
  }
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  const bool f = (ebx & (1U << 16U)) != 0;
  const bool bw = (ebx & (1U << 30U)) != 0;
  const bool vbmi = (ecx & (1U << 1U)) != 0;
  const bool vaes = (ecx & (1U << 9U)) != 0;
  return f && bw && vbmi && vaes;
}
#endif

}  // namespace

cpu_features read_cpu_features() {
  cpu_features f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    f.sse2 = (edx & (1U << 26U)) != 0;
    f.ssse3 = (ecx & (1U << 9U)) != 0;
    f.aesni = (ecx & (1U << 25U)) != 0;
    f.avx512_vaes = avx512_vaes_usable((ecx & (1U << 27U)) != 0);
  }
#elif defined(__aarch64__)
  constexpr unsigned long hwcap_aes = 1UL << 3U;  // HWCAP_AES, asm/hwcap.h
  f.arm_aes = (getauxval(AT_HWCAP) & hwcap_aes) != 0;
#elif defined(__arm__)
  constexpr unsigned long hwcap2_aes = 1UL << 0U;  // HWCAP2_AES, asm/hwcap.h
  f.arm_aes = (getauxval(AT_HWCAP2) & hwcap2_aes) != 0;
#endif
  return f;
}

}  // namespace hlqvr
