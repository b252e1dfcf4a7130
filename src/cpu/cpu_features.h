// What the processor we run on can do, asked once, when the library is
// loaded: of CPUID on x86, of the kernel's hardware capabilities (auxiliary
// vector) on ARM. Answers that do not apply to the processor are false. Not
// to be used by other load-time initialisers.
#pragma once

namespace hlqvr {

struct cpu_features {
  bool sse2 = false;
  bool ssse3 = false;
  bool aesni = false;
  // AVX-512 F, BW and VBMI with VAES, and the OS saving the ZMM registers.
  bool avx512_vaes = false;
  bool arm_aes = false;  // AESE, AESD, AESMC, AESIMC (AArch64, or AArch32 on ARMv8)
};

const cpu_features& cpu();

}  // namespace hlqvr
