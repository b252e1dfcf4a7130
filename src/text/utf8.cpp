#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace hlqvr {
namespace {

// One decoded sequence: its code point (a surrogate stays a surrogate) and
// its length in bytes, or length 0 when it is not well-formed.
struct sequence {
  std::uint32_t code_point;
  std::size_t length;
};

constexpr bool is_continuation(std::uint8_t b) { return (b & 0xc0U) == 0x80U; }
constexpr bool is_surrogate(std::uint32_t c) { return c >= 0xd800U && c <= 0xdfffU; }
constexpr bool is_high_surrogate(std::uint32_t c) { return c >= 0xd800U && c <= 0xdbffU; }
constexpr bool is_low_surrogate(std::uint32_t c) { return c >= 0xdc00U && c <= 0xdfffU; }

// The shortest-form sequence at text[i]: 1 to 4 bytes whose value is at
// least the least that needs that many, and at most U+10FFFF. Surrogates
// pass; the callers decide about them. C0 80 (U+0000 in the VM's form) is
// overlong and does not pass: the caller that accepts it looks first.
sequence decode(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t j) { return static_cast<std::uint8_t>(text[i + j]); };
  const std::uint8_t lead = at(0);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  std::uint32_t least = 0;
  if (lead < 0x80U) {
    return {lead, 1};
  }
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
    return {0, 0};
  }
  if (text.size() - i < len) {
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

char* put(char* out, std::uint32_t byte) {
  *out++ = static_cast<char>(byte);
  return out;
}

// UTF-8 of one code point (a surrogate too, as its three-byte form).
char* encode(std::uint32_t cp, char* out) {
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

std::size_t modified_length_of(std::uint32_t cp) {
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

// Walks a text in the VM's form, calling emit(code point) for each character
// it stands for (a surrogate pair as one supplementary code point). Stops
// with the error at the first sequence that is not well-formed or a lone
// surrogate.
template <typename Emit>
utf8_error walk_modified(std::string_view text, Emit emit) {
  for (std::size_t i = 0; i < text.size();) {
    if (text.size() - i >= 2 && static_cast<std::uint8_t>(text[i]) == 0xc0U &&
        static_cast<std::uint8_t>(text[i + 1]) == 0x80U) {
      emit(0);
      i += 2;
      continue;
    }
    const sequence s = decode(text, i);
    if (s.length == 0 || (s.length == 1 && s.code_point == 0)) {
      return utf8_error::not_well_formed;
    }
    i += s.length;
    if (!is_surrogate(s.code_point)) {
      emit(s.code_point);
      continue;
    }
    const sequence low = i < text.size() ? decode(text, i) : sequence{0, 0};
    if (!is_high_surrogate(s.code_point) || low.length == 0 || !is_low_surrogate(low.code_point)) {
      return utf8_error::lone_surrogate;
    }
    emit(0x10000U + (((s.code_point - 0xd800U) << 10U) | (low.code_point - 0xdc00U)));
    i += low.length;
  }
  return utf8_error::none;
}

// Walks a UTF-8 text, calling emit(code point) for each character.
template <typename Emit>
utf8_error walk_utf8(std::string_view utf8, Emit emit) {
  for (std::size_t i = 0; i < utf8.size();) {
    const sequence s = decode(utf8, i);
    if (s.length == 0 || is_surrogate(s.code_point)) {
      return utf8_error::not_well_formed;
    }
    emit(s.code_point);
    i += s.length;
  }
  return utf8_error::none;
}

// Whether every byte is ASCII other than NUL, the common case, in which both
// forms are the same bytes. Eight bytes at a time.
bool is_plain_ascii(std::string_view s) {
  constexpr std::uint64_t high_bits = 0x8080808080808080U;
  constexpr std::uint64_t low_bits = 0x0101010101010101U;
  std::size_t i = 0;
  for (; s.size() - i >= 8; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, sizeof w);
    // A byte from 0x80 up, or a zero byte (w - 1 borrows into its top bit).
    if (((w | (w - low_bits)) & high_bits) != 0) {
      return false;
    }
  }
  for (; i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b == 0 || b >= 0x80U) {
      return false;
    }
  }
  return true;
}

}  // namespace

utf8_measure modified_utf8_of_utf8_length(std::string_view utf8) {
  if (is_plain_ascii(utf8)) {
    return {utf8.size(), utf8_error::none};
  }
  std::size_t n = 0;
  const utf8_error e = walk_utf8(utf8, [&](std::uint32_t cp) { n += modified_length_of(cp); });
  return {n, e};
}

void modified_utf8_of_utf8(std::string_view utf8, char* out) {
  walk_utf8(utf8, [&](std::uint32_t cp) {
    if (cp == 0) {
      out = put(put(out, 0xc0U), 0x80U);
    } else if (cp < 0x10000U) {
      out = encode(cp, out);
    } else {
      const std::uint32_t v = cp - 0x10000U;
      out = encode(0xd800U | (v >> 10U), out);
      out = encode(0xdc00U | (v & 0x3ffU), out);
    }
  });
}

utf8_measure utf8_of_modified_utf8_length(std::string_view text) {
  if (is_plain_ascii(text)) {
    return {text.size(), utf8_error::none};
  }
  std::size_t n = 0;
  const utf8_error e = walk_modified(text, [&](std::uint32_t cp) {
    n += cp < 0x80U ? 1 : cp < 0x800U ? 2 : cp < 0x10000U ? 3 : 4;
  });
  return {n, e};
}

void utf8_of_modified_utf8(std::string_view text, char* out) {
  walk_modified(text, [&](std::uint32_t cp) { out = encode(cp, out); });
}

}  // namespace hlqvr
