// The envelope codec: a text sealed under AES-128-CBC with a fresh key and IV,
// which travel inside the envelope (see envelope_format.h), and back.
//
// Both cores take a NUL-terminated byte string, only read it, and return a new
// NUL-terminated byte string in a malloc/calloc block that the caller owns and
// releases with free(), or null. They keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/heap.h"
#include "dispatch/code_paths.h"

namespace hlqvr {

// The envelope of a text, or null for an empty text, a text longer than
// envelope_format::max_text_length (1,610,612,687 bytes), an allocation that
// fails, or a random source that gives nothing.
char* envelope_encode(const char* text);

// The same for a text of explicit length, which holds no NUL.
char* envelope_encode(std::string_view text);

// The text of an envelope, or null when the input is not an envelope (too
// short, wrong magic or version digit), its fields do not fit inside it, its
// body does not stand for whole blocks, or an allocation fails. There is no
// integrity check: an envelope that passes yields whatever its body decrypts
// to, cut by the padding rule.
char* envelope_decode(const char* envelope);

// The same for an envelope of explicit length (no NUL needed after it; it
// must hold none), on the given code paths.
char* envelope_decode(std::string_view envelope, const code_paths& paths = chosen_code_paths());

// envelope_decode's text with what a Java VM needs to know of it, found while
// the body is decrypted: its length, and modified_utf8_length of it. The text
// lies in the caller's scratch when the decrypted body and a NUL fit there
// (no heap block is then made), else in `block`.
struct opened_text {
  const char* text = nullptr;            // null when envelope_decode gives none
  heap_block<char> block;                // the text's block, when it has one
  std::size_t size = 0;                  // bytes before the NUL
  std::optional<std::size_t> vm_length;  // nullopt when not well-formed
};

opened_text envelope_open(std::string_view envelope, const code_paths& paths = chosen_code_paths(),
                          std::span<std::uint8_t> scratch = {});

}  // namespace hlqvr
