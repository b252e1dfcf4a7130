#include "text/modified_utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hlqvr {
namespace {

constexpr bool is_continuation(std::uint8_t b) { return (b & 0xc0U) == 0x80U; }

// text from byte i on (string_view::substr would bring in the C++ runtime's
// out_of_range throw for a check that cannot fail here).
std::string_view from(std::string_view text, std::size_t i) {
  return {text.data() + i, text.size() - i};
}

// The length of the well-formed sequence at the start of s (1 to 4 bytes), or
// 0 when it is not well-formed. s is not empty and holds no NUL.
std::size_t sequence_length(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = at(0);
  if (lead < 0x80U) {
    return 1;
  }
  // Each row: the lead bytes, the sequence length, and the range the second
  // byte must lie in to rule out overlong forms and values past U+10FFFF.
  if (lead == 0xc0U) {
    return s.size() >= 2 && at(1) == 0x80U ? 2 : 0;  // U+0000 only
  }
  std::size_t len = 0;
  std::uint8_t second_min = 0x80U;
  std::uint8_t second_max = 0xbfU;
  if (lead >= 0xc2U && lead <= 0xdfU) {
    len = 2;
  } else if (lead >= 0xe0U && lead <= 0xefU) {
    len = 3;
    second_min = lead == 0xe0U ? 0xa0U : 0x80U;
  } else if (lead >= 0xf0U && lead <= 0xf4U) {
    len = 4;
    second_min = lead == 0xf0U ? 0x90U : 0x80U;
    second_max = lead == 0xf4U ? 0x8fU : 0xbfU;
  } else {
    return 0;  // a continuation byte, C1, or F5..FF
  }
  if (s.size() < len || at(1) < second_min || at(1) > second_max) {
    return 0;
  }
  for (std::size_t i = 2; i < len; ++i) {
    if (!is_continuation(at(i))) {
      return 0;
    }
  }
  return len;
}

// U+10000..U+10FFFF as its UTF-16 surrogate pair, each half in three bytes.
//   in:  11110uuu 10uuzzzz 10yyyyyy 10xxxxxx  (code point - 0x10000 = wwwwzzzzyyyyyyxxxxxx)
//   out: 11101101 1010wwww 10zzzzyy 11101101 1011yyyy 10xxxxxx
char* write_surrogate_pair(std::string_view seq, char* out) {
  const auto at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(seq[i]));
  };
  const std::uint32_t cp = ((at(0) & 0x07U) << 18U) | ((at(1) & 0x3fU) << 12U) |
                           ((at(2) & 0x3fU) << 6U) | (at(3) & 0x3fU);
  const std::uint32_t v = cp - 0x10000U;
  const std::uint32_t high = 0xd800U | (v >> 10U);
  const std::uint32_t low = 0xdc00U | (v & 0x3ffU);
  for (const std::uint32_t unit : {high, low}) {
    *out++ = static_cast<char>(0xe0U | (unit >> 12U));
    *out++ = static_cast<char>(0x80U | ((unit >> 6U) & 0x3fU));
    *out++ = static_cast<char>(0x80U | (unit & 0x3fU));
  }
  return out;
}

}  // namespace

std::optional<std::size_t> modified_utf8_length(std::string_view text) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII, the common case, sixteen bytes at a time.
    constexpr std::uint64_t high_bits = 0x8080808080808080U;
    std::array<std::uint64_t, 2> words{};
    if (text.size() - i >= sizeof words) {
      std::memcpy(words.data(), text.data() + i, sizeof words);
      if (((words[0] | words[1]) & high_bits) == 0) {
        i += sizeof words;
        out += sizeof words;
        continue;
      }
    }
    const std::size_t len = sequence_length(from(text, i));
    if (len == 0) {
      return std::nullopt;
    }
    out += len == 4 ? 6 : len;
    i += len;
  }
  return out;
}

void scan_modified_utf8(modified_utf8_scan& scan, const char* bytes, std::size_t limit,
                        bool text_ends_at_limit) {
  constexpr std::uint64_t ones = 0x0101010101010101U;
  constexpr std::uint64_t high_bits = 0x8080808080808080U;
  constexpr std::size_t longest = 4;
  std::size_t i = scan.checked;
  std::size_t out = scan.length;
  while (scan.stopped == modified_utf8_scan::stop::none && i < limit) {
#if defined(__SSE2__)
    // Runs of ASCII without a NUL, 64 bytes at a time: their unsigned
    // minimum is not zero, and no high bit is set in any of them.
    for (; limit - i >= 64; i += 64, out += 64) {
      const auto* at = reinterpret_cast<const __m128i*>(bytes + i);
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
    if (i == limit) {
      break;  // the steps above can reach the limit; no byte past it is read
    }
#endif
    // Runs of ASCII without a NUL, sixteen bytes at a time: a word has a
    // byte from 0x80 up where its high bit is set, and a zero byte where
    // w - 1 borrows into a high bit that w lacks.
    std::array<std::uint64_t, 2> words{};
    if (limit - i >= sizeof words) {
      std::memcpy(words.data(), bytes + i, sizeof words);
      const std::uint64_t flags = (words[0] | ((words[0] - ones) & ~words[0])) |
                                  (words[1] | ((words[1] - ones) & ~words[1]));
      if ((flags & high_bits) == 0) {
        i += sizeof words;
        out += sizeof words;
        continue;
      }
    }
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead == 0) {
      scan.stopped = modified_utf8_scan::stop::nul;
      break;
    }
    if (lead >= 0x80U && limit - i < longest && !text_ends_at_limit) {
      break;  // the sequence may need bytes not yet known
    }
    const std::size_t len = sequence_length({bytes + i, std::min(longest, limit - i)});
    if (len == 0) {
      scan.stopped = modified_utf8_scan::stop::refused;
      break;
    }
    out += len == 4 ? 6 : len;
    i += len;
  }
  scan.checked = i;
  scan.length = out;
}

void scan_modified_utf8_known_ascii(modified_utf8_scan& scan, const char* bytes, std::size_t from,
                                    std::size_t to) {
  if (from >= to) {
    return;
  }
  scan_modified_utf8(scan, bytes, from);
  if (scan.checked == from && scan.stopped == modified_utf8_scan::stop::none) {
    scan.length += to - from;
    scan.checked = to;
  }
}

void rewrite_as_modified_utf8(std::string_view text, char* out) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = sequence_length(from(text, i));
    if (len == 0) {
      break;  // not reached for a text that passed modified_utf8_length
    }
    if (len == 4) {
      out = write_surrogate_pair(from(text, i), out);
    } else {
      for (std::size_t j = 0; j < len; ++j) {
        *out++ = text[i + j];
      }
    }
    i += len;
  }
  *out = '\0';
}

}  // namespace hlqvr
