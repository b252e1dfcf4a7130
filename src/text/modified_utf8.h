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

// The check of a text's modified UTF-8, run over bytes as they become known,
// so that a reader can check a long text while it is still in the cache: each
// call goes on from where the last stopped, over bytes before `limit`, and
// stops at a NUL, at a sequence that is not well-formed, or, unless the text
// ends at the limit, before a sequence that could run past it. With the text
// ending there, it is well-formed exactly when the scan reaches the limit.
// Its length counts four-byte sequences as the surrogate pairs they become
// (two bytes longer each).
struct modified_utf8_scan {
  enum class stop { none, nul, refused };
  std::size_t checked = 0;    // bytes [0, checked): well-formed, no NUL
  std::size_t length = 0;     // their length in modified UTF-8
  bool ascii = true;          // every one of them is below 0x80
  stop stopped = stop::none;  // what lies at `checked`, when the scan ended
};

void scan_modified_utf8(modified_utf8_scan& scan, const char* bytes, std::size_t limit,
                        bool text_ends_at_limit = false);

// For a reader that already knows bytes [from, to) are ASCII without a NUL:
// the scan is brought up to `from`, and when it then stands there, not
// stopped, it takes those bytes by counting them instead of reading them.
// Otherwise it is left where it stopped, for scan_modified_utf8 to go on from.
// Nothing happens unless from < to.
void scan_modified_utf8_known_ascii(modified_utf8_scan& scan, const char* bytes, std::size_t from,
                                    std::size_t to);

// The scan over a whole text at once: its length in modified UTF-8, or
// nullopt when it is not well-formed (a NUL byte among the reasons). Equal to
// text.size() exactly when nothing needs rewriting.
inline std::optional<std::size_t> modified_utf8_length(std::string_view text) {
  modified_utf8_scan scan;
  scan_modified_utf8(scan, text.data(), text.size(), true);
  if (scan.checked != text.size()) {
    return std::nullopt;
  }
  return scan.length;
}

// Writes the text with every four-byte sequence rewritten as its surrogate
// pair, and a NUL: modified_utf8_length(text) + 1 bytes. The text must have
// passed modified_utf8_length.
void rewrite_as_modified_utf8(std::string_view text, char* out);

}  // namespace hlqvr
