// What the x86 processor we run on can do, asked of CPUID once per process.
// On other processors every answer is false.
#pragma once

namespace hlqvr {

struct cpu_features {
  bool sse2 = false;
  bool ssse3 = false;
  bool aesni = false;
};

const cpu_features& cpu();

}  // namespace hlqvr
