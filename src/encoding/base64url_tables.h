// base64url constant tables, fixed at build time and all derived from the
// alphabet.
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

// Byte -> 6-bit value; '/' is also accepted as 63, as in the standard
// alphabet of section 4, while '+' is not.
inline constexpr std::array<std::uint8_t, 256> base64url_decode_table = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(base64url_invalid);
  for (std::size_t v = 0; v < base64url_alphabet.size(); ++v) {
    t[static_cast<std::uint8_t>(base64url_alphabet[v])] = static_cast<std::uint8_t>(v);
  }
  t['/'] = 63;
  return t;
}();

// 12 bits -> the two characters that stand for them, so three input bytes
// take two lookups. 8 KiB.
inline constexpr std::array<std::array<char, 2>, 4096> base64url_pair_table = [] {
  std::array<std::array<char, 2>, 4096> t{};
  for (std::size_t v = 0; v < t.size(); ++v) {
    t[v] = {base64url_alphabet[v >> 6U], base64url_alphabet[v & 63U]};
  }
  return t;
}();

// Character position j (0..3) of a group -> its 6 bits already moved to where
// they land in the group's 24-bit value, so a group decodes as the OR of four
// lookups. Only accepted bytes are ever looked up here. 4 KiB.
//   s0 = aaaaaa  s1 = bbbbbb  s2 = cccccc  s3 = dddddd  ->  aaaaaabb bbbbcccc ccdddddd
inline constexpr std::array<std::array<std::uint32_t, 256>, 4> base64url_group_tables = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    const std::uint32_t v = base64url_decode_table[c] & 63U;
    for (std::size_t j = 0; j < 4; ++j) {
      t[j][c] = v << (6U * (3U - j));
    }
  }
  return t;
}();

}  // namespace hlqvr
