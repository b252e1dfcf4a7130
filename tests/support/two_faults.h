// Texts in the VM's form with two faults, a lone surrogate and a sequence
// that is not well-formed, in both orders: the one that comes first decides
// how opening fails. Shared by the envelope reader's tests (on every code
// path) and the C API's.
#pragma once

#include <string>
#include <vector>

namespace hlqvr::test {

struct two_faults {
  std::string text;
  bool lone_first;  // the lone surrogate comes before the refused sequence
  std::string what;
};

// Each lone surrogate with each refused sequence, in both orders, side by
// side or apart; at the start, after a run of ASCII long enough for the one
// pass's groups, and with the first fault near the end of the reader's first
// piece (12 KiB of bytes) and the second in the next.
inline std::vector<two_faults> texts_with_two_faults() {
  const std::pair<const char*, std::string> lone[] = {
      {"high", "\xed\xa0\x80"},
      {"low", "\xed\xb0\x80"},
      {"high before high", "\xed\xa0\xbd\xed\xa0\x80"},
  };
  const std::pair<const char*, std::string> refused[] = {
      {"cut lead ED", "\xed"},
      {"cut three bytes", "\xe2\x82"},
      {"cut four bytes", "\xf0\x9f\x98"},
      {"stray continuation", "\x80"},
      {"overlong", "\xc1\xbf"},
      {"FF", "\xff"},
  };
  struct placing {
    const char* what;
    std::size_t before;
    std::size_t between;
  };
  const placing placings[] = {
      {"adjacent, at the start", 0, 0},
      {"apart", 0, 3},
      {"adjacent, after ASCII", 300, 0},
      {"apart, after ASCII", 300, 400},
      {"across the first piece's end", 12200, 200},
  };
  std::vector<two_faults> texts;
  for (const auto& [lone_what, lone_bytes] : lone) {
    for (const auto& [refused_what, refused_bytes] : refused) {
      for (const placing& p : placings) {
        for (const bool lone_first : {true, false}) {
          const std::string& first = lone_first ? lone_bytes : refused_bytes;
          const std::string& second = lone_first ? refused_bytes : lone_bytes;
          const std::string what =
              lone_first ? std::string("lone ") + lone_what + " then " + refused_what
                         : std::string("refused ") + refused_what + " then lone " + lone_what;
          // Nothing after the second fault: a cut sequence ends the text.
          const std::string text =
              std::string(p.before, 'a') + first + std::string(p.between, 'b') + second;
          texts.push_back({text, lone_first, what + ", " + p.what});
        }
      }
    }
  }
  // The same pairs with text after them.
  const std::size_t n = texts.size();
  for (std::size_t i = 0; i < n; ++i) {
    texts.push_back({texts[i].text + "zz", texts[i].lone_first, texts[i].what + ", text after"});
  }
  return texts;
}

}  // namespace hlqvr::test
