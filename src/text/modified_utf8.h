// Checks on the bytes a Java VM is handed as a string's modified UTF-8 form.
//
// Well-formed here is what the VMs hand out and take back: one byte for
// U+0001..U+007F; two bytes for U+0000 (as C0 80) and U+0080..U+07FF; three
// bytes for U+0800..U+FFFF, UTF-16 surrogates included, paired or alone. A
// standard four-byte UTF-8 sequence (U+10000..U+10FFFF), as Android hands out
// supplementary characters, is well-formed too but must become its surrogate
// pair, two three-byte sequences, before a VM of any kind reads it. Anything
// else (a stray continuation byte, 0xF8..0xFF, a sequence cut short, an
// overlong form other than C0 80) is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace hlqvr {

// The length of the text in modified UTF-8, four-byte sequences rewritten as
// surrogate pairs (two bytes longer each), or nullopt when it is not
// well-formed. Equal to text.size() exactly when nothing needs rewriting.
std::optional<std::size_t> modified_utf8_length(std::string_view text);

// Writes the text with every four-byte sequence rewritten as its surrogate
// pair, and a NUL: modified_utf8_length(text) + 1 bytes. The text must have
// passed modified_utf8_length.
void rewrite_as_modified_utf8(std::string_view text, char* out);

}  // namespace hlqvr
