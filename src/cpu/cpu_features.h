// What the x86 processor we run on can do, asked of CPUID once, when the
// library is loaded. On other processors every answer is false. Not to be
// used by other load-time initialisers.
#pragma once

namespace hlqvr {

struct cpu_features {
  bool sse2 = false;
  bool ssse3 = false;
  bool aesni = false;
};

const cpu_features& cpu();

}  // namespace hlqvr
