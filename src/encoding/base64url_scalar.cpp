// base64url coding in plain C++: pair tables to encode, group tables to
// decode, on every processor. Where the baseline has SSE2 (every x86_64 and
// x86 build), the run of accepted characters is found sixteen at a time.

#include "encoding/base64url.h"

#include <bit>
#include <cstring>

#include "encoding/base64url_scalar.h"
#include "encoding/base64url_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace hlqvr {
namespace {

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

bool accepted(char c) {
  return base64url_decode_table[static_cast<std::uint8_t>(c)] != base64url_invalid;
}

#if defined(__SSE2__)
// Lanes whose byte lies in [lo, hi]. Signed compares: bytes from 0x80 up are
// negative and fall outside every range below.
__m128i in_range(__m128i x, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
}
#endif

// k: how many bytes from the start of text[0..len) the decoder accepts.
std::size_t accepted_run(const char* text, std::size_t len) {
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; len - k >= 16; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
    __m128i ok = _mm_or_si128(in_range(x, 'A', 'Z'), in_range(x, 'a', 'z'));
    ok = _mm_or_si128(ok, in_range(x, '0', '9'));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(x, _mm_set1_epi8('-')));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(x, _mm_set1_epi8('/')));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(ok));
    if (mask != 0xffffU) {
      return k + static_cast<std::size_t>(std::countr_one(mask));
    }
  }
#endif
  while (k < len && accepted(text[k])) {
    ++k;
  }
  return k;
}

}  // namespace

namespace base64url_scalar_steps {

std::size_t decode_from(std::string_view text, std::size_t i, std::uint8_t* const start) {
  const auto& g = base64url_group_tables;
  std::uint8_t* out = start + ((i / 4) * 3);
  const std::size_t k = i + accepted_run(text.data() + i, text.size() - i);
  for (; k - i >= 4; i += 4, out += 3) {
    const std::uint32_t v = g[0][byte_at(text, i)] | g[1][byte_at(text, i + 1)] |
                            g[2][byte_at(text, i + 2)] | g[3][byte_at(text, i + 3)];
    if constexpr (std::endian::native == std::endian::little) {
      // One 4-byte store; its last byte is overwritten by the next group or
      // the NUL. It stays within the bound: 3 * (i / 4) + 4 <= floor(3k / 4) + 1.
      const std::uint32_t be = __builtin_bswap32(v << 8U);
      std::memcpy(out, &be, sizeof be);
    } else {
      out[0] = static_cast<std::uint8_t>(v >> 16U);
      out[1] = static_cast<std::uint8_t>(v >> 8U);
      out[2] = static_cast<std::uint8_t>(v);
    }
  }
  // Three characters carry two whole bytes, two carry one; a single leftover
  // carries none and is dropped, as are the unused low bits.
  if (k - i >= 2) {
    std::uint32_t v = g[0][byte_at(text, i)] | g[1][byte_at(text, i + 1)];
    *out++ = static_cast<std::uint8_t>(v >> 16U);
    if (k - i == 3) {
      v |= g[2][byte_at(text, i + 2)];
      *out++ = static_cast<std::uint8_t>(v >> 8U);
    }
  }
  *out = 0;
  return static_cast<std::size_t>(out - start);
}

void encode(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size();
  const auto& pair = base64url_pair_table;
  std::size_t i = 0;
  // Three bytes, 24 bits, are two 12-bit halves of two characters each.
  for (; n - i >= 3; i += 3, out += 4) {
    const std::uint32_t x =
        (std::uint32_t{in[i]} << 16U) | (std::uint32_t{in[i + 1]} << 8U) | std::uint32_t{in[i + 2]};
    const auto& hi = pair[x >> 12U];
    const auto& lo = pair[x & 0xfffU];
    out[0] = hi[0];
    out[1] = hi[1];
    out[2] = lo[0];
    out[3] = lo[1];
  }
  // One byte left gives two characters, two bytes three; missing bits are zero.
  if (n - i == 1) {
    const auto& hi = pair[std::uint32_t{in[i]} << 4U];
    *out++ = hi[0];
    *out++ = hi[1];
  } else if (n - i == 2) {
    const std::uint32_t x = (std::uint32_t{in[i]} << 10U) | (std::uint32_t{in[i + 1]} << 2U);
    *out++ = base64url_alphabet[x >> 12U];
    *out++ = base64url_alphabet[(x >> 6U) & 63U];
    *out++ = base64url_alphabet[x & 63U];
  }
  *out = '\0';
}

}  // namespace base64url_scalar_steps

namespace {

std::size_t decode(std::string_view text, std::uint8_t* out) {
  return base64url_scalar_steps::decode_from(text, 0, out);
}

}  // namespace

const base64url_impl base64url_scalar = {"scalar", base64url_scalar_steps::encode, decode};

}  // namespace hlqvr
