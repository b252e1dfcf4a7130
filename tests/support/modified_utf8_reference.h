// A second, deliberately plain reading of the text rules the Java binding
// applies to decoded bytes, for tests and the fuzz target to compare the
// library's check and rewrite with. It decodes each sequence to its code
// point by the bit pattern of its lead byte and then asks whether that code
// point may be written so:
//   1 byte   U+0001..U+007F
//   2 bytes  U+0080..U+07FF, and U+0000 (C0 80)
//   3 bytes  U+0800..U+FFFF, surrogates included
//   4 bytes  U+10000..U+10FFFF, handed on as a surrogate pair of 3-byte forms
// Anything else, and a NUL byte, makes the text not well-formed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hlqvr::test {

inline void append_three_byte_unit(std::string& out, std::uint32_t unit) {
  out += static_cast<char>(0xe0U | (unit >> 12U));
  out += static_cast<char>(0x80U | ((unit >> 6U) & 0x3fU));
  out += static_cast<char>(0x80U | (unit & 0x3fU));
}

// The text as a VM must be handed it, or nullopt when it is not well-formed.
inline std::optional<std::string> reference_modified_utf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (lead >> 7U == 0) {
      len = 1;
      cp = lead;
    } else if (lead >> 5U == 0x6) {
      len = 2;
      cp = lead & 0x1fU;
    } else if (lead >> 4U == 0xe) {
      len = 3;
      cp = lead & 0x0fU;
    } else if (lead >> 3U == 0x1e) {
      len = 4;
      cp = lead & 0x07U;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < len) {
      return std::nullopt;
    }
    for (std::size_t j = 1; j < len; ++j) {
      const auto b = static_cast<std::uint8_t>(text[i + j]);
      if (b >> 6U != 0x2) {
        return std::nullopt;
      }
      cp = (cp << 6U) | (b & 0x3fU);
    }
    const bool shortest = (len == 1 && cp != 0) || (len == 2 && (cp >= 0x80 || cp == 0)) ||
                          (len == 3 && cp >= 0x800) || (len == 4 && cp >= 0x10000);
    if (!shortest || cp > 0x10ffff) {
      return std::nullopt;
    }
    if (len == 4) {
      const std::uint32_t v = cp - 0x10000;
      append_three_byte_unit(out, 0xd800U | (v >> 10U));
      append_three_byte_unit(out, 0xdc00U | (v & 0x3ffU));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace hlqvr::test
