// The library's own reader on every combination of code paths this CPU runs
// (the one pass, the AES and the base64url paths), so that each fuzz input
// goes through all of them and not only through the ones the dispatch picks.
// Every combination must give the same result. And the reader's field rules
// on their own, to hold its results to.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "envelope/envelope.h"
#include "envelope/envelope_format.h"
#include "support/code_paths_here.h"

namespace fuzz {

// Where the fields of an envelope lie, or nullopt when the reader refuses the
// text before it decodes: not an envelope (length, magic, version digit),
// fields that would not lie wholly inside it, or a body that does not stand
// for a whole, positive number of blocks, at most max_padded_length bytes.
inline std::optional<hlqvr::envelope_format::fields> locate_fields(std::string_view text) {
  auto f = hlqvr::envelope_format::place_fields(text);
  if (f && !hlqvr::envelope_format::within_limits(*f)) {
    f.reset();
  }
  return f;
}

// envelope_decode's text on one combination, or nullopt for none.
inline std::optional<std::string> decode_on(std::string_view envelope,
                                            const hlqvr::code_paths& paths) {
  char* out = hlqvr::envelope_decode(envelope, paths);
  if (out == nullptr) {
    return std::nullopt;
  }
  std::string text(out);
  std::free(out);
  return text;
}

// envelope_decode's text on every combination, or nullopt for none.
inline std::optional<std::string> decode_on_every_path(std::string_view envelope) {
  const std::optional<std::string> first = decode_on(envelope, hlqvr::chosen_code_paths());
  for (const hlqvr::code_paths& paths : hlqvr::runnable_code_paths()) {
    if (decode_on(envelope, paths) != first) {
      std::abort();
    }
  }
  return first;
}

// envelope_open on every combination: the same text, length and check.
inline void open_agrees_on_every_path(std::string_view envelope) {
  const hlqvr::opened_text first = hlqvr::envelope_open(envelope, hlqvr::chosen_code_paths());
  for (const hlqvr::code_paths& paths : hlqvr::runnable_code_paths()) {
    const hlqvr::opened_text opened = hlqvr::envelope_open(envelope, paths);
    if ((opened.text == nullptr) != (first.text == nullptr) || opened.size != first.size ||
        opened.vm_length != first.vm_length ||
        (opened.text && std::memcmp(opened.text, first.text, first.size + 1) != 0)) {
      std::abort();
    }
  }
}

}  // namespace fuzz
