// The paths behind base64url_encode and base64url_decode: scalar ones, and
// ones that turn 12 bytes into 16 characters per step, and back, with SSSE3
// where the CPU has it. Each pair gives the same result on every input; tests
// and benchmarks reach each one through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace hlqvr {

void base64url_encode_scalar(std::span<const std::uint8_t> bytes, char* out);

// CPUID says the SSSE3 encoder can run here (always false off x86).
bool base64url_ssse3_supported();

// Only to be called where base64url_ssse3_supported() is true.
void base64url_encode_ssse3(std::span<const std::uint8_t> bytes, char* out);

// As base64url_decode(std::string_view, out).
std::size_t base64url_decode_scalar(std::string_view text, std::uint8_t* out);

// Only to be called where base64url_ssse3_supported() is true.
std::size_t base64url_decode_ssse3(std::string_view text, std::uint8_t* out);

}  // namespace hlqvr
