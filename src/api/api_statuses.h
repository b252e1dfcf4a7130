// What the C API answers for what the reader and the text forms found: shared
// by its single-item calls and its batches.
#pragma once

#include <cstddef>
#include <string_view>

#include "envelope/envelope_format.h"
#include "envelope/envelope_read.h"
#include "hlqvr/hlqvr.h"
#include "text/utf8.h"

namespace hlqvr::api {

inline hlqvr_status text_status_of(utf8_error e) {
  switch (e) {
    case utf8_error::none:
      return HLQVR_OK;
    case utf8_error::lone_surrogate:
      return HLQVR_LONE_SURROGATE;
    case utf8_error::not_well_formed:
      break;
  }
  return HLQVR_TEXT_NOT_WELL_FORMED;
}

inline hlqvr_status reading_status(read_stop stop) {
  switch (stop) {
    case read_stop::not_envelope:
      return HLQVR_NOT_AN_ENVELOPE;
    case read_stop::fields_outside:
    case read_stop::outside_limits:
      return HLQVR_OUTSIDE_LIMITS;
    case read_stop::out_of_memory:
      return HLQVR_OUT_OF_MEMORY;
    case read_stop::opened:
      break;
  }
  return HLQVR_OK;
}

inline bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A text's length in the VM's form (raw: as it stands), or why it does not
// seal, in the order hlqvr_seal and hlqvr_batch check: empty, not
// well-formed (raw: a NUL), too long.
inline hlqvr_status measure_text(std::string_view text, bool raw, std::size_t& vm_length) {
  if (text.empty()) {
    return HLQVR_EMPTY_TEXT;
  }
  if (raw) {
    if (holds_nul(text)) {
      return HLQVR_TEXT_NOT_WELL_FORMED;
    }
    vm_length = text.size();
  } else {
    const utf8_measure m = hlqvr::modified_utf8_of_utf8_length(text);
    if (m.error != utf8_error::none) {
      return HLQVR_TEXT_NOT_WELL_FORMED;
    }
    vm_length = m.length;
  }
  return vm_length > envelope_format::max_text_length ? HLQVR_OUTSIDE_LIMITS : HLQVR_OK;
}

}  // namespace hlqvr::api
