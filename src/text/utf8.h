// Standard UTF-8 (RFC 3629), as servers and terminals hold text, and the
// modified UTF-8 a Java VM hands out and takes back through JNI: U+0000 as
// C0 80, and U+10000..U+10FFFF as the surrogate pair of two three-byte forms.
// Envelopes carry their text in the VM's form; these convert at the boundary
// of the C API and the command-line tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hlqvr {

enum class utf8_error {
  none,
  not_well_formed,  // not UTF-8 / not what a VM hands out
  lone_surrogate,   // a surrogate without its partner: no UTF-8 form
};

struct utf8_measure {
  std::size_t length;  // of the converted text, when error is none
  utf8_error error;
};

// The modified UTF-8 that a VM (HotSpot's GetStringUTFChars) hands over for
// a Java string of this UTF-8 text. Refuses anything RFC 3629 does: overlong
// forms, encoded surrogates, values past U+10FFFF, stray or missing bytes.
utf8_measure modified_utf8_of_utf8_length(std::string_view utf8);
// Writes the modified_utf8_of_utf8_length(utf8).length bytes (no NUL).
void modified_utf8_of_utf8(std::string_view utf8, char* out);

// The UTF-8 of a text in the VM's form: C0 80 becomes U+0000, a surrogate
// pair its four-byte form; four-byte forms (which Android's VM hands out) stay
// as they are. Refuses what modified_utf8_length refuses, and a lone
// surrogate, which UTF-8 cannot carry.
utf8_measure utf8_of_modified_utf8_length(std::string_view vm_form);
// Writes the utf8_of_modified_utf8_length(vm_form).length bytes (no NUL).
void utf8_of_modified_utf8(std::string_view vm_form, char* out);

// The VM's form of a String's UTF-16 code units, each unit on its own: U+0000
// as C0 80, every other unit (each half of a surrogate pair, and a lone one)
// in one, two or three bytes. The length stops counting once it passes
// `most`, and is then more than `most` but not the whole length.
std::size_t modified_utf8_of_utf16_length(const std::uint16_t* units, std::size_t count,
                                          std::size_t most);
// Writes the modified_utf8_of_utf16_length bytes (no NUL).
void modified_utf8_of_utf16(const std::uint16_t* units, std::size_t count, char* out);

}  // namespace hlqvr
