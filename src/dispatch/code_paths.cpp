// The dispatch: the list of code-path combinations this processor runs,
// made once at load from its features, the fastest first.

#include "dispatch/code_paths.h"

#include <array>
#include <cstddef>
#include <initializer_list>

#include "dispatch/cpu_features.h"

namespace hlqvr {
namespace {

bool runs(const aes128_impl* impl, const cpu_features& f) {
  if (impl == nullptr) {
    return false;  // not built for this target
  }
  if (impl == aes128_aesni) {
    return f.aesni && f.ssse3 && f.sse2;
  }
  if (impl == aes128_armv8) {
    return f.arm_aes;
  }
  return impl == &aes128_portable;
}

bool runs(const base64url_impl* impl, const cpu_features& f) {
  if (impl == nullptr) {
    return false;
  }
  return impl == base64url_ssse3 ? f.ssse3 : impl == &base64url_scalar;
}

struct path_list {
  // Hardware or portable AES, times SSSE3 or scalar base64url, plus the one
  // pass over each base64url coding.
  std::array<code_paths, 6> paths{};
  std::size_t count = 0;
};

path_list list_paths(const cpu_features& f) {
  const aes128_impl* const hardware = runs(aes128_aesni, f) ? aes128_aesni : aes128_armv8;
  path_list list;
  // The fastest first: one pass before two, hardware before portable, SSSE3
  // before scalar.
  for (const bool one_pass : {true, false}) {
    for (const aes128_impl* aes : {hardware, &aes128_portable}) {
      for (const base64url_impl* base64url : {base64url_ssse3, &base64url_scalar}) {
        const bool one_pass_runs = aes == aes128_aesni && f.avx512_vaes;
        if (runs(aes, f) && runs(base64url, f) && (!one_pass || one_pass_runs)) {
          list.paths[list.count++] = {aes, base64url, one_pass};
        }
      }
    }
  }
  return list;
}

// Made once, when the library is loaded, and constant from then on. Not to be
// used by other load-time initialisers.
const path_list paths_here = list_paths(read_cpu_features());

}  // namespace

std::span<const code_paths> runnable_code_paths() {
  return {paths_here.paths.data(), paths_here.count};
}

const code_paths& chosen_code_paths() { return paths_here.paths[0]; }

}  // namespace hlqvr
