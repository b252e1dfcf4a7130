// base64url constant tables, fixed at build time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hlqvr {

// RFC 4648 section 5: character v stands for the 6-bit value v.
inline constexpr std::string_view base64url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(base64url_alphabet.size() == 64);

// Value of a byte that the decoder does not accept; it ends the decodable run.
inline constexpr std::uint8_t base64url_invalid = 64;

// Byte -> 6-bit value, derived from the alphabet; '/' is also accepted as 63,
// as in the standard alphabet of section 4, while '+' is not.
inline constexpr std::array<std::uint8_t, 256> base64url_decode_table = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(base64url_invalid);
  for (std::size_t v = 0; v < base64url_alphabet.size(); ++v) {
    t[static_cast<std::uint8_t>(base64url_alphabet[v])] = static_cast<std::uint8_t>(v);
  }
  t['/'] = 63;
  return t;
}();

}  // namespace hlqvr
