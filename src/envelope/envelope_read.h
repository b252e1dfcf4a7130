// The envelope reader: one pass from the envelope's text to the text it
// carries, which reports how far it got and why it stopped. envelope_decode,
// envelope_open and the C API's open and inspect are views of what it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/heap.h"
#include "dispatch/code_paths.h"
#include "envelope/envelope_format.h"
#include "text/utf8.h"

namespace hlqvr {

// Where the reader stopped, in the order of its steps.
enum class read_stop {
  not_envelope,    // too short, wrong magic or version digit
  fields_outside,  // the filler count puts the IV, body or key past the text
  outside_limits,  // the body does not stand for a whole, positive number of
                   // blocks, at most envelope_format::max_padded_length bytes
  out_of_memory,   // the block for the decrypted body could not be had
  opened,          // decrypted, the padding cut: `text` holds the text
};

// What the padding rule did with the last decrypted byte f.
enum class padding_cut {
  fill,        // f was 1..15: f bytes cut, unexamined
  block,       // f was 16 and a block of sixteen 16s ended the text: cut
  kept_block,  // f was 16 but no such block (or only it): nothing cut
  none,        // f was 0 or above 16: nothing cut; the text runs to its NUL
};

// What a reader also wants of the text. The Java VM's modified UTF-8 form
// is checked while the body is decrypted, each piece while it is still in the
// cache, and with the one pass's note of pieces that are all ASCII.
enum class text_check {
  none,                      // the text only: `size` is not measured
  length,                    // the text and its length
  vm_form_in_the_same_pass,  // also vm_length and ascii
};

struct envelope_reading {
  read_stop stop = read_stop::not_envelope;
  // Past fields_outside: where the fields lie.
  envelope_format::fields fields{};
  // When opened: the text up to its first NUL, and that NUL, in the caller's
  // scratch when the decrypted body and a NUL fit there, else in `block`, a
  // malloc block of the decrypt length plus one.
  const char* text = nullptr;
  heap_block<char> block;
  std::size_t size = 0;        // bytes before the NUL; 0 with text_check::none
  std::uint8_t last_byte = 0;  // the last decrypted byte, the padding's
  padding_cut padding = padding_cut::none;
  // With text_check::vm_form_in_the_same_pass: the text's length in modified
  // UTF-8 (four-byte sequences as surrogate pairs), nullopt when it is not
  // well-formed; and whether every byte of it is ASCII.
  std::optional<std::size_t> vm_length;
  bool ascii = false;
};

// The envelope holds no NUL: a NUL-terminated one never does, and the C API
// refuses one with a NUL before it reads (a NUL-terminated reader would have
// seen a shorter text).
envelope_reading read_envelope(std::string_view envelope, const code_paths& paths, text_check check,
                               std::span<std::uint8_t> scratch = {});

// The UTF-8 of an opened reading's text (read with
// text_check::vm_form_in_the_same_pass), measured: its length, or the fault
// that comes first in the text when it has no UTF-8 form. A sequence that is
// not well-formed and a lone surrogate are both faults, and the earlier one
// decides, whatever the check in the same pass saw; a high surrogate whose
// next bytes are not its partner, well-formed or not, is lone where it stands.
utf8_measure utf8_measure_of(const envelope_reading& r);

}  // namespace hlqvr
