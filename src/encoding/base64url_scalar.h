// The scalar coder's steps that the vector coders finish with: each codes the
// tail its vector steps leave, the same way base64url_scalar codes a whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace hlqvr::base64url_scalar_steps {

// base64url_impl::encode, in plain C++.
void encode(std::span<const std::uint8_t> bytes, char* out);

// Decodes the run of accepted characters from character i on, i being a
// multiple of 4 whose 3i / 4 bytes are already at start; writes the rest and
// a NUL and returns the count of all bytes from start.
std::size_t decode_from(std::string_view text, std::size_t i, std::uint8_t* start);

}  // namespace hlqvr::base64url_scalar_steps
