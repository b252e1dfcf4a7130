// The code points at the edges of UTF-8's sequence lengths, and of the
// surrogates' range, in each form a text takes, written out by hand: UTF-8;
// the VM's form (U+0000 as C0 80, a supplementary character as its
// surrogate pair); and the form a device's VM hands out (U+0000 as C0 80, a
// supplementary character as four bytes). And texts that mix them with
// supplementary characters, so that conversions which change a text's
// length do so at several offsets in one text.
#pragma once

#include <string>
#include <vector>

namespace hlqvr::test {

struct text_forms {
  std::string what;
  std::string utf8;
  std::string vm_form;
  std::string device_form;
};

inline std::vector<text_forms> boundary_code_points() {
  const std::string u0000_vm = "\xc0\x80";
  return {
      {"U+0000", std::string(1, '\0'), u0000_vm, u0000_vm},
      {"U+0001", "\x01", "\x01", "\x01"},
      {"U+007F", "\x7f", "\x7f", "\x7f"},
      {"U+0080", "\xc2\x80", "\xc2\x80", "\xc2\x80"},
      {"U+07FF", "\xdf\xbf", "\xdf\xbf", "\xdf\xbf"},
      {"U+0800", "\xe0\xa0\x80", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"U+D7FF", "\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"U+E000", "\xee\x80\x80", "\xee\x80\x80", "\xee\x80\x80"},
      {"U+FFFD", "\xef\xbf\xbd", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"U+FFFF", "\xef\xbf\xbf", "\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"U+10000", "\xf0\x90\x80\x80", "\xed\xa0\x80\xed\xb0\x80", "\xf0\x90\x80\x80"},
      {"U+103FF", "\xf0\x90\x8f\xbf", "\xed\xa0\x80\xed\xbf\xbf", "\xf0\x90\x8f\xbf"},
      {"U+10400", "\xf0\x90\x90\x80", "\xed\xa0\x81\xed\xb0\x80", "\xf0\x90\x90\x80"},
      {"U+FFFFF", "\xf3\xbf\xbf\xbf", "\xed\xae\xbf\xed\xbf\xbf", "\xf3\xbf\xbf\xbf"},
      {"U+100000", "\xf4\x80\x80\x80", "\xed\xaf\x80\xed\xb0\x80", "\xf4\x80\x80\x80"},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xed\xaf\xbf\xed\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
}

inline text_forms operator+(const text_forms& a, const text_forms& b) {
  return {a.what + " " + b.what, a.utf8 + b.utf8, a.vm_form + b.vm_form,
          a.device_form + b.device_form};
}

// Each boundary code point among supplementary characters (U+1F600 before,
// U+10000 after, the text's first and last), twice with an ASCII letter
// between; and every one of them in a row, each after U+1F600.
inline std::vector<text_forms> boundaries_among_supplementary() {
  const text_forms face = {"U+1F600", "\xf0\x9f\x98\x80", "\xed\xa0\xbd\xed\xb8\x80",
                           "\xf0\x9f\x98\x80"};
  const text_forms first = {"U+10000", "\xf0\x90\x80\x80", "\xed\xa0\x80\xed\xb0\x80",
                            "\xf0\x90\x80\x80"};
  const text_forms letter = {"a", "a", "a", "a"};
  std::vector<text_forms> texts;
  text_forms all = {"", "", "", ""};
  for (const text_forms& b : boundary_code_points()) {
    texts.push_back(face + b + letter + b + first);
    texts.push_back(b + face + b);
    all = all + face + b;
  }
  texts.push_back(all);
  return texts;
}

}  // namespace hlqvr::test
