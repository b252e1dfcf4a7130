// A scripted random source for envelope_encode: tests decide every value the
// encoder draws, and see how many fills it asked for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "envelope/random_source.h"

namespace hlqvr::test {

struct script {
  static inline std::vector<std::uint32_t> values;
  static inline int fills = 0;

  static inline bool fails = false;

  static bool fill(std::span<std::uint32_t> out) {
    ++fills;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = i < values.size() ? values[i] : 0;
    }
    return !fails;
  }

  static void reset(std::vector<std::uint32_t> v = {}) {
    values = std::move(v);
    fills = 0;
    fails = false;
  }
};

// Values that make random_alnum_char give the characters of s, with large
// multiples mixed in so that only the remainders decide.
inline void append_chars(std::vector<std::uint32_t>& v, const std::string& s) {
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      v.insert(v.end(), {1U + (2U * 777U), (10U * 123457U) + static_cast<std::uint32_t>(c - '0')});
    } else if (c >= 'A' && c <= 'Z') {
      v.insert(v.end(), {2U * 999U, 4U, (26U * 99991U) + static_cast<std::uint32_t>(c - 'A')});
    } else {
      v.insert(v.end(), {0x80000000U, 3U, (26U * 7U) + static_cast<std::uint32_t>(c - 'a')});
    }
  }
}

// The values of a whole envelope: filler count value, filler, key text, IV text.
inline std::vector<std::uint32_t> envelope_script(std::uint32_t count_value,
                                                  const std::string& filler,
                                                  const std::string& key_text,
                                                  const std::string& iv_text) {
  std::vector<std::uint32_t> v{count_value};
  append_chars(v, filler);
  append_chars(v, key_text);
  append_chars(v, iv_text);
  return v;
}

}  // namespace hlqvr::test
