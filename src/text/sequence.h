// The pieces both text forms are made of: one decoder of a sequence, one
// scan for plain ASCII, and one writer of a code point in each form. Shared
// by utf8.cpp and modified_utf8.cpp; not for use outside src/text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hlqvr::text {

constexpr bool is_continuation(std::uint8_t b) { return (b & 0xc0U) == 0x80U; }
constexpr bool is_surrogate(std::uint32_t c) { return c >= 0xd800U && c <= 0xdfffU; }
constexpr bool is_high_surrogate(std::uint32_t c) { return c >= 0xd800U && c <= 0xdbffU; }
constexpr bool is_low_surrogate(std::uint32_t c) { return c >= 0xdc00U && c <= 0xdfffU; }

// One decoded sequence: its code point and its length in bytes, or length 0
// when it is not well-formed.
struct sequence {
  std::uint32_t code_point;
  std::size_t length;
};

// Whether C0 80 counts as a sequence: U+0000 in the VM's form.
enum class nul_form { refused, vm };

// The sequence at the start of the `available` bytes at s (at least one):
// 1 to 4 bytes in shortest form, at most U+10FFFF. Surrogates pass (their
// three-byte forms); the callers decide about them. A NUL byte passes as
// U+0000; the callers that refuse it look first.
constexpr sequence decode_sequence(const char* s, std::size_t available, nul_form nul) {
  const auto at = [&](std::size_t j) { return static_cast<std::uint8_t>(s[j]); };
  const std::uint8_t lead = at(0);
  if (lead < 0x80U) {
    return {lead, 1};
  }
  if (lead == 0xc0U && nul == nul_form::vm) {
    return available >= 2 && at(1) == 0x80U ? sequence{0, 2} : sequence{0, 0};
  }
  std::size_t len = 0;
  std::uint32_t cp = 0;
  std::uint32_t least = 0;
  if ((lead & 0xe0U) == 0xc0U) {
    len = 2;
    cp = lead & 0x1fU;
    least = 0x80U;
  } else if ((lead & 0xf0U) == 0xe0U) {
    len = 3;
    cp = lead & 0x0fU;
    least = 0x800U;
  } else if ((lead & 0xf8U) == 0xf0U) {
    len = 4;
    cp = lead & 0x07U;
    least = 0x10000U;
  } else {
    return {0, 0};  // a continuation byte, or F8..FF
  }
  if (available < len) {
    return {0, 0};
  }
  for (std::size_t j = 1; j < len; ++j) {
    if (!is_continuation(at(j))) {
      return {0, 0};
    }
    cp = (cp << 6U) | (at(j) & 0x3fU);
  }
  if (cp < least || cp > 0x10ffffU) {
    return {0, 0};
  }
  return {cp, len};
}

// How many of the n bytes at s, from the first, lie in 01..7F: plain ASCII,
// the same bytes in both forms. Inline: the scans' hot loop.
inline std::size_t ascii_run(const char* s, std::size_t n) {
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

// The code point in UTF-8 (a surrogate too, as its three-byte form); returns
// the end of what it wrote.
char* put_utf8(std::uint32_t cp, char* out);

// The code point in the VM's form: U+0000 as C0 80, U+10000..U+10FFFF as
// the surrogate pair of two three-byte forms, the rest as in UTF-8.
char* put_vm_form(std::uint32_t cp, char* out);

// Bytes put_vm_form writes for the code point.
constexpr std::size_t vm_form_length(std::uint32_t cp) {
  if (cp == 0) {
    return 2;
  }
  if (cp < 0x80U) {
    return 1;
  }
  if (cp < 0x800U) {
    return 2;
  }
  return cp < 0x10000U ? 3 : 6;
}

constexpr std::size_t utf8_length(std::uint32_t cp) {
  return cp < 0x80U ? 1 : cp < 0x800U ? 2 : cp < 0x10000U ? 3 : 4;
}

}  // namespace hlqvr::text
