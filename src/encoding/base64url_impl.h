// The encoders behind base64url_encode: a scalar one, and one that turns 12
// bytes into 16 characters per step with SSSE3 where the CPU has it. Both
// write the same text; tests and benchmarks reach each one through here.
#pragma once

#include <cstdint>
#include <span>

namespace hlqvr {

void base64url_encode_scalar(std::span<const std::uint8_t> bytes, char* out);

// CPUID says the SSSE3 encoder can run here (always false off x86).
bool base64url_ssse3_supported();

// Only to be called where base64url_ssse3_supported() is true.
void base64url_encode_ssse3(std::span<const std::uint8_t> bytes, char* out);

}  // namespace hlqvr
