// What the C API answers for what the reader and the text forms found: shared
// by its single-item calls and its batches.
#pragma once

#include <string_view>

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

}  // namespace hlqvr::api
