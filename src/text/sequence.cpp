// The ASCII scan and the writers of a code point in UTF-8 and in the VM's
// form.

#include "text/sequence.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hlqvr::text {

std::size_t ascii_run(const char* s, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // 64 bytes at a time: their unsigned minimum is not zero, and no high bit
  // is set in any of them.
  for (; n - i >= 64; i += 64) {
    const auto* at = reinterpret_cast<const __m128i*>(s + i);
    const __m128i a = _mm_loadu_si128(at);
    const __m128i b = _mm_loadu_si128(at + 1);
    const __m128i c = _mm_loadu_si128(at + 2);
    const __m128i d = _mm_loadu_si128(at + 3);
    const __m128i high = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    const __m128i low = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    const __m128i stop = _mm_or_si128(high, _mm_cmpeq_epi8(low, _mm_setzero_si128()));
    if (_mm_movemask_epi8(stop) != 0) {
      break;
    }
  }
#endif
  // Eight bytes at a time: a word has a byte from 0x80 up where its high bit
  // is set, and a zero byte where w - 1 borrows into a high bit that w lacks.
  constexpr std::uint64_t ones = 0x0101010101010101U;
  constexpr std::uint64_t high_bits = 0x8080808080808080U;
  for (; n - i >= sizeof(std::uint64_t); i += sizeof(std::uint64_t)) {
    std::uint64_t w = 0;
    std::memcpy(&w, s + i, sizeof w);
    if (((w | ((w - ones) & ~w)) & high_bits) != 0) {
      break;
    }
  }
  for (; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b == 0 || b >= 0x80U) {
      break;
    }
  }
  return i;
}

namespace {

char* put(char* out, std::uint32_t byte) {
  *out++ = static_cast<char>(byte);
  return out;
}

}  // namespace

char* put_utf8(std::uint32_t cp, char* out) {
  if (cp < 0x80U) {
    return put(out, cp);
  }
  if (cp < 0x800U) {
    out = put(out, 0xc0U | (cp >> 6U));
    return put(out, 0x80U | (cp & 0x3fU));
  }
  if (cp < 0x10000U) {
    out = put(out, 0xe0U | (cp >> 12U));
    out = put(out, 0x80U | ((cp >> 6U) & 0x3fU));
    return put(out, 0x80U | (cp & 0x3fU));
  }
  out = put(out, 0xf0U | (cp >> 18U));
  out = put(out, 0x80U | ((cp >> 12U) & 0x3fU));
  out = put(out, 0x80U | ((cp >> 6U) & 0x3fU));
  return put(out, 0x80U | (cp & 0x3fU));
}

char* put_vm_form(std::uint32_t cp, char* out) {
  if (cp == 0) {
    return put(put(out, 0xc0U), 0x80U);
  }
  if (cp < 0x10000U) {
    return put_utf8(cp, out);
  }
  // U+10000..U+10FFFF as its UTF-16 surrogate pair, each half in three bytes.
  const std::uint32_t v = cp - 0x10000U;
  out = put_utf8(0xd800U | (v >> 10U), out);
  return put_utf8(0xdc00U | (v & 0x3ffU), out);
}

}  // namespace hlqvr::text
