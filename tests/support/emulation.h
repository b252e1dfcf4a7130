// Whether a test runs under an emulator, sanitized, or both. qemu's
// translation, or the sanitizers' checks, make code several times slower than
// native, and both together some fifty times: the longest sweeps then take a
// sample of the cases that the native, unsanitized run goes through in full.
// scripts/emulation/run_abi.sh sets HLQVR_EMULATED when it starts a program
// under qemu.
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

inline bool emulated() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread.
  return std::getenv("HLQVR_EMULATED") != nullptr;
}

inline bool sanitized_and_emulated() { return sanitized && emulated(); }

inline bool sanitized_or_emulated() { return sanitized || emulated(); }

}  // namespace hlqvr::test
