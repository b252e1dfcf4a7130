#include "encoding/base64url.h"

#include "encoding/base64url_tables.h"

namespace hlqvr {
namespace {

// Three bytes make four 6-bit values:
//   b0 = aaaaaabb  b1 = bbbbcccc  b2 = ccdddddd
constexpr std::uint8_t first6(std::uint8_t b0) { return b0 >> 2U; }
constexpr std::uint8_t second6(std::uint8_t b0, std::uint8_t b1) {
  return static_cast<std::uint8_t>(((b0 & 0x03U) << 4U) | (b1 >> 4U));
}
constexpr std::uint8_t third6(std::uint8_t b1, std::uint8_t b2) {
  return static_cast<std::uint8_t>(((b1 & 0x0fU) << 2U) | (b2 >> 6U));
}
constexpr std::uint8_t fourth6(std::uint8_t b2) { return b2 & 0x3fU; }

char symbol(std::uint8_t v) { return base64url_alphabet[v]; }

std::uint8_t value_of(char c) { return base64url_decode_table[static_cast<std::uint8_t>(c)]; }

}  // namespace

void base64url_encode(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; n - i >= 3; i += 3, out += 4) {
    out[0] = symbol(first6(in[i]));
    out[1] = symbol(second6(in[i], in[i + 1]));
    out[2] = symbol(third6(in[i + 1], in[i + 2]));
    out[3] = symbol(fourth6(in[i + 2]));
  }
  if (n - i == 1) {
    *out++ = symbol(first6(in[i]));
    *out++ = symbol(second6(in[i], 0));
  } else if (n - i == 2) {
    *out++ = symbol(first6(in[i]));
    *out++ = symbol(second6(in[i], in[i + 1]));
    *out++ = symbol(third6(in[i + 1], 0));
  }
  *out = '\0';
}

std::size_t base64url_decode(const char* text, std::uint8_t* out) {
  // The NUL has value 64 too, so this never runs past the text.
  std::size_t k = 0;
  while (value_of(text[k]) != base64url_invalid) {
    ++k;
  }

  // s0 = 00aaaaaa  s1 = 00aabbbb  s2 = 00bbbbcc  s3 = 00cccccc
  std::uint8_t* const start = out;
  std::size_t i = 0;
  for (; k - i >= 4; i += 4, out += 3) {
    const std::uint8_t s0 = value_of(text[i]);
    const std::uint8_t s1 = value_of(text[i + 1]);
    const std::uint8_t s2 = value_of(text[i + 2]);
    const std::uint8_t s3 = value_of(text[i + 3]);
    out[0] = static_cast<std::uint8_t>((s0 << 2U) | (s1 >> 4U));
    out[1] = static_cast<std::uint8_t>((s1 << 4U) | (s2 >> 2U));
    out[2] = static_cast<std::uint8_t>((s2 << 6U) | s3);
  }
  // Two or three characters remain, or fewer; one alone carries no whole byte.
  if (k - i >= 2) {
    const std::uint8_t s0 = value_of(text[i]);
    const std::uint8_t s1 = value_of(text[i + 1]);
    *out++ = static_cast<std::uint8_t>((s0 << 2U) | (s1 >> 4U));
    if (k - i == 3) {
      const std::uint8_t s2 = value_of(text[i + 2]);
      *out++ = static_cast<std::uint8_t>((s1 << 4U) | (s2 >> 2U));
    }
  }
  *out = 0;
  return static_cast<std::size_t>(out - start);
}

}  // namespace hlqvr
