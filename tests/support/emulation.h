// Whether a test runs sanitized under an emulator, where the sanitizers'
// checks on top of qemu's translation make code some fifty times slower than
// native: the longest sweeps then take a sample of the cases that the native
// and the unsanitized runs go through in full. scripts/emulation/run_abi.sh
// sets HLQVR_EMULATED when it starts a program under qemu.
#pragma once

#include <cstdlib>

namespace hlqvr::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

inline bool sanitized_and_emulated() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread.
  return sanitized && std::getenv("HLQVR_EMULATED") != nullptr;
}

}  // namespace hlqvr::test
