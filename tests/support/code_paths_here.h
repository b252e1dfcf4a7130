// The code paths this processor runs, as tests and fuzzers name and walk
// them: every combination the dispatch lists, and
// the distinct AES and base64url implementations among them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "dispatch/code_paths.h"

namespace hlqvr::test {

// "aesni_ssse3_one_pass", "portable_scalar": a name fit for a test's.
inline std::string name_of(const code_paths& p) {
  std::string name = std::string(p.aes->name) + "_" + p.base64url->name;
  return p.one_pass ? name + "_one_pass" : name;
}

inline std::vector<code_paths> every_code_paths() {
  const auto all = runnable_code_paths();
  return {all.begin(), all.end()};
}

template <typename Impl>
std::vector<const Impl*> distinct(const Impl* code_paths::*member) {
  std::vector<const Impl*> impls;
  for (const code_paths& p : runnable_code_paths()) {
    if (std::find(impls.begin(), impls.end(), p.*member) == impls.end()) {
      impls.push_back(p.*member);
    }
  }
  return impls;
}

inline std::vector<const aes128_impl*> every_aes128() { return distinct(&code_paths::aes); }

inline std::vector<const base64url_impl*> every_base64url() {
  return distinct(&code_paths::base64url);
}

}  // namespace hlqvr::test
