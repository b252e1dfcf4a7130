/*
 * Asks the CPU once, at load, for SSE2, SSSE3 and AES-NI on x86, or AES on ARM, and hands every
 * caller the same read-only answer through cpu(). On other targets the flags keep cpu_features'
 * defaults.
 */
#include "cpu/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) || defined(__arm__)
#include <sys/auxv.h>
#endif

namespace hlqvr {
namespace {

cpu_features detect() {
  cpu_features f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // __get_cpuid returns 0 when leaf 1 is unavailable, leaving every flag at its default.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    f.sse2 = (edx & (1U << 26U)) != 0;
    f.ssse3 = (ecx & (1U << 9U)) != 0;
    f.aesni = (ecx & (1U << 25U)) != 0;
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

// Asked once, when the library is loaded; constant from then on.
const cpu_features detected = detect();

}  // namespace

const cpu_features& cpu() { return detected; }

}  // namespace hlqvr
