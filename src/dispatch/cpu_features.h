// What the processor we run on can do: of CPUID on x86, of the kernel's
// hardware capabilities (auxiliary vector) on ARM. Answers that do not apply
// to the processor are false. The dispatch (code_paths.cpp) asks once, when
// the library is loaded.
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

cpu_features read_cpu_features();

}  // namespace hlqvr
