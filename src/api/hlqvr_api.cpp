// The C API over the envelope codec and the text conversions.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "api/api_statuses.h"
#include "common/heap.h"
#include "envelope/envelope.h"
#include "envelope/envelope_format.h"
#include "envelope/envelope_read.h"
#include "hlqvr/hlqvr.h"
#include "text/utf8.h"

namespace {

namespace fmt = hlqvr::envelope_format;

// Each limit the header advertises must equal the codec's own, so a mismatch stops the build
// instead of letting callers size buffers the codec would refuse.
static_assert(HLQVR_MAX_TEXT_BYTES == fmt::max_text_length);
static_assert(HLQVR_MAX_ENVELOPE_BYTES == fmt::max_read_length);
// The header's version is the project's (CMake passes it in).
static_assert(std::string_view(HLQVR_VERSION_STRING) == HLQVR_PROJECT_VERSION);

// Each status's name and text, in the order of its number: the names are
// part of the API and never change once given.
struct status_description {
  hlqvr_status status;
  const char* name;
  const char* text;
};
// description_of indexes this table by status number, so row i must hold status i;
// numbered_in_order checks that at compile time.
constexpr status_description status_descriptions[] = {
    {HLQVR_OK, "ok", "ok"},
    {HLQVR_NOT_AN_ENVELOPE, "not-an-envelope", "not an envelope"},
    {HLQVR_OUTSIDE_LIMITS, "outside-limits", "outside the limits"},
    {HLQVR_TEXT_NOT_WELL_FORMED, "text-not-well-formed", "text not well-formed"},
    {HLQVR_LONE_SURROGATE, "lone-surrogate", "text holds a lone surrogate"},
    {HLQVR_EMPTY_TEXT, "empty-text", "empty text"},
    {HLQVR_OUT_OF_MEMORY, "out-of-memory", "out of memory"},
    {HLQVR_INVALID_ARGUMENT, "invalid-argument", "invalid argument"},
};
// Returned for any number past the table; only its name and text are ever read.
constexpr status_description unknown_status{HLQVR_OK, "unknown-status", "unknown status"};

constexpr bool numbered_in_order() {
  int n = 0;
  for (const status_description& d : status_descriptions) {
    if (d.status != n++) {
      return false;
    }
  }
  return true;
}
static_assert(numbered_in_order(), "a status's row is at its number");

// A negative status wraps to a huge index when cast to size_t, so it also lands on unknown_status
// rather than reading outside the table.
const status_description& description_of(hlqvr_status status) {
  const auto i = static_cast<std::size_t>(status);
  return i < std::size(status_descriptions) ? status_descriptions[i] : unknown_status;
}

using hlqvr::api::holds_nul;
using hlqvr::api::reading_status;
using hlqvr::api::text_status_of;

// Any cut not listed, and none itself, becomes HLQVR_PADDING_NONE.
hlqvr_padding padding_of(hlqvr::padding_cut cut) {
  switch (cut) {
    case hlqvr::padding_cut::fill:
      return HLQVR_PADDING_CUT_FILL;
    case hlqvr::padding_cut::block:
      return HLQVR_PADDING_CUT_BLOCK;
    case hlqvr::padding_cut::kept_block:
      return HLQVR_PADDING_KEPT_BLOCK;
    case hlqvr::padding_cut::none:
      break;
  }
  return HLQVR_PADDING_NONE;
}

// Every call sets its outputs before it looks at anything else, so that a
// failure, an argument error among them, leaves null and 0 behind.
void clear(char** out, std::size_t* out_len) {
  if (out != nullptr) {
    *out = nullptr;
  }
  if (out_len != nullptr) {
    *out_len = 0;
  }
}

// Hands a finished block to the caller.
hlqvr_status give(char* block, std::size_t length, char** out, std::size_t* out_len) {
  *out = block;
  // The length is optional, but the block always passes to the caller, who owns it from here.
  if (out_len != nullptr) {
    *out_len = length;
  }
  return HLQVR_OK;
}

// Seals the bytes as they stand (the VM's form, no NUL, not empty).
hlqvr_status seal_bytes(std::string_view bytes, char** envelope, std::size_t* envelope_len) {
  // The last guard before encoding. hlqvr_seal and hlqvr_seal_utf16 have both measured by now, so
  // this only repeats their limit.
  if (bytes.size() > fmt::max_text_length) {
    return HLQVR_OUTSIDE_LIMITS;
  }
  char* env = hlqvr::envelope_encode(bytes);
  if (env == nullptr) {
    return HLQVR_OUT_OF_MEMORY;
  }
  // The envelope's length comes from strlen, so envelope_encode's result is read as a
  // NUL-terminated string.
  return give(env, std::strlen(env), envelope, envelope_len);
}

}  // namespace

extern "C" {

const char* hlqvr_version() { return HLQVR_VERSION_STRING; }

const char* hlqvr_status_text(hlqvr_status status) { return description_of(status).text; }

const char* hlqvr_status_name(hlqvr_status status) { return description_of(status).name; }

hlqvr_status hlqvr_seal(const char* text, size_t text_len, unsigned flags, char** envelope,
                        size_t* envelope_len) {
  // Outputs are cleared before the arguments are checked. A null text is accepted only with length
  // 0, which measure_text then answers with HLQVR_EMPTY_TEXT. Any flag other than HLQVR_RAW is
  // refused.
  clear(envelope, envelope_len);
  if (envelope == nullptr || (text == nullptr && text_len != 0) || (flags & ~HLQVR_RAW) != 0) {
    return HLQVR_INVALID_ARGUMENT;
  }
  const std::string_view utf8(text, text_len);
  std::size_t vm_length = 0;
  // measure_text answers in a fixed order: empty, then not well-formed (a NUL when raw), then too
  // long. For example, an empty raw text gets HLQVR_EMPTY_TEXT, not a NUL error.
  if (const hlqvr_status s = hlqvr::api::measure_text(utf8, (flags & HLQVR_RAW) != 0, vm_length);
      s != HLQVR_OK) {
    return s;
  }
  // The same length means the same bytes: every conversion lengthens (and
  // raw bytes are taken as they stand).
  if (vm_length == text_len) {
    return seal_bytes(utf8, envelope, envelope_len);
  }
  // No room for a NUL is taken, since seal_bytes works from the length. vm_form is freed on
  // return, after encoding.
  const hlqvr::heap_block<char> vm_form = hlqvr::heap_malloc<char>(vm_length);
  if (!vm_form) {
    return HLQVR_OUT_OF_MEMORY;
  }
  hlqvr::modified_utf8_of_utf8(utf8, vm_form.get());
  return seal_bytes(std::string_view(vm_form.get(), vm_length), envelope, envelope_len);
}

hlqvr_status hlqvr_open(const char* envelope, size_t envelope_len, unsigned flags, char** text,
                        size_t* text_len) {
  clear(text, text_len);
  // The same argument rules as hlqvr_seal apply, with the envelope in place of the text.
  if (text == nullptr || (envelope == nullptr && envelope_len != 0) || (flags & ~HLQVR_RAW) != 0) {
    return HLQVR_INVALID_ARGUMENT;
  }
  const std::string_view env(envelope, envelope_len);
  // A NUL anywhere means the input is no envelope; this is decided before the reader runs.
  if (holds_nul(env)) {
    return HLQVR_NOT_AN_ENVELOPE;
  }
  const bool raw = (flags & HLQVR_RAW) != 0;
  // Raw opening checks only the length. Otherwise the reader checks the VM form while it decrypts,
  // and utf8_measure_of reads that result below.
  hlqvr::envelope_reading r = hlqvr::read_envelope(
      env, hlqvr::chosen_code_paths(),
      raw ? hlqvr::text_check::length : hlqvr::text_check::vm_form_in_the_same_pass);
  if (r.stop != hlqvr::read_stop::opened) {
    return reading_status(r.stop);
  }
  if (raw) {
    // r.block's ownership moves to the caller. Its first r.size bytes are the text, as the reader
    // left them.
    return give(r.block.release(), r.size, text, text_len);
  }
  const hlqvr::utf8_measure m = hlqvr::utf8_measure_of(r);
  if (m.error != hlqvr::utf8_error::none) {
    return text_status_of(m.error);
  }
  // The same length means the same bytes: every conversion shortens.
  if (m.length == r.size) {
    return give(r.block.release(), r.size, text, text_len);
  }
  // The extra byte holds the NUL written below, so the converted text is NUL-terminated.
  hlqvr::heap_block<char> utf8 = hlqvr::heap_malloc<char>(m.length + 1);
  if (!utf8) {
    return HLQVR_OUT_OF_MEMORY;
  }
  // r.text points into the reader's result, which r keeps alive until the conversion is done.
  hlqvr::utf8_of_modified_utf8(std::string_view(r.text, r.size), utf8.get());
  utf8[m.length] = '\0';
  return give(utf8.release(), m.length, text, text_len);
}

hlqvr_status hlqvr_seal_utf16(const uint16_t* units, size_t count, char** envelope,
                              size_t* envelope_len) {
  clear(envelope, envelope_len);
  // This form takes no flags; only pointers are checked here.
  if (envelope == nullptr || (units == nullptr && count != 0)) {
    return HLQVR_INVALID_ARGUMENT;
  }
  // Emptiness is checked after the argument rules, so a null pointer with count 0 still gets
  // HLQVR_EMPTY_TEXT.
  if (count == 0) {
    return HLQVR_EMPTY_TEXT;
  }
  // A byte or more a unit: too many units are refused unread.
  if (count > fmt::max_text_length) {
    return HLQVR_OUTSIDE_LIMITS;
  }
  const std::size_t length =
      hlqvr::modified_utf8_of_utf16_length(units, count, fmt::max_text_length);
  // The measurement is given the limit, and any length above it is refused before anything is
  // allocated.
  if (length > fmt::max_text_length) {
    return HLQVR_OUTSIDE_LIMITS;
  }
  const hlqvr::heap_block<char> vm_form = hlqvr::heap_malloc<char>(length);
  if (!vm_form) {
    return HLQVR_OUT_OF_MEMORY;
  }
  hlqvr::modified_utf8_of_utf16(units, count, vm_form.get());
  return seal_bytes(std::string_view(vm_form.get(), length), envelope, envelope_len);
}

// SIZE_MAX says that no envelope exists for this text. Otherwise the answer assumes the most
// filler the format allows, so it is the longest envelope a text of that length can get.
size_t hlqvr_longest_envelope(size_t text_len) {
  if (text_len > fmt::max_text_length) {
    return SIZE_MAX;
  }
  return fmt::envelope_length(fmt::filler_count_max, text_len);
}

void hlqvr_free(void* p) { std::free(p); }

const char* hlqvr_padding_name(hlqvr_padding padding) {
  switch (padding) {
    case HLQVR_PADDING_CUT_FILL:
      return "cut-fill";
    case HLQVR_PADDING_CUT_BLOCK:
      return "cut-block";
    case HLQVR_PADDING_KEPT_BLOCK:
      return "kept-block";
    case HLQVR_PADDING_NONE:
      return "none";
    case HLQVR_PADDING_NOT_REACHED:
      break;
  }
  return "not-reached";
}

// A null report is the only case in which nothing is written. Each later step fills in more of the
// report and then returns HLQVR_OK, since the report carries the outcome. The call's own status is
// not OK only for a bad argument or out of memory.
hlqvr_status hlqvr_inspect(const char* envelope, size_t envelope_len, hlqvr_inspection* report) {
  if (report == nullptr) {
    return HLQVR_INVALID_ARGUMENT;
  }
  *report = hlqvr_inspection{};
  // These defaults stand until a later step gets far enough to replace them.
  report->last_byte = -1;
  report->open_status = HLQVR_NOT_AN_ENVELOPE;
  if (envelope == nullptr && envelope_len != 0) {
    report->open_status = HLQVR_INVALID_ARGUMENT;
    return HLQVR_INVALID_ARGUMENT;
  }
  const std::string_view env(envelope, envelope_len);
  if (holds_nul(env)) {
    return HLQVR_OK;
  }
  const hlqvr::envelope_reading r = hlqvr::read_envelope(
      env, hlqvr::chosen_code_paths(), hlqvr::text_check::vm_form_in_the_same_pass);
  using stop = hlqvr::read_stop;
  if (r.stop == stop::not_envelope) {
    return HLQVR_OK;
  }
  // From here the input is an envelope, and it counts as outside the limits until its fields and
  // sizes are known to be within them.
  report->is_envelope = 1;
  report->filler_count = fmt::filler_count_of(env);
  report->open_status = HLQVR_OUTSIDE_LIMITS;
  if (r.stop == stop::fields_outside) {
    return HLQVR_OK;
  }
  report->fields_inside = 1;
  const char* iv = env.data() + r.fields.iv_offset;
  // The IV's bytes are stored in reverse order, while the key's are copied as they stand.
  std::reverse_copy(iv, iv + fmt::text_field_length, std::begin(report->iv_text));
  const char* key = env.data() + r.fields.key_offset;
  std::copy(key, key + fmt::text_field_length, std::begin(report->key_text));
  report->body_length = r.fields.body_size;
  report->decrypt_length = r.fields.decrypt_length;
  if (r.stop == stop::outside_limits) {
    return HLQVR_OK;
  }
  report->within_limits = 1;
  // Running out of memory can only happen once the envelope is within the limits.
  if (r.stop == stop::out_of_memory) {
    report->open_status = HLQVR_OUT_OF_MEMORY;
    return HLQVR_OUT_OF_MEMORY;
  }
  report->last_byte = r.last_byte;
  report->padding = padding_of(r.padding);
  report->text_length = r.size;
  // The opened text's UTF-8 check decides both statuses, so an envelope that opens to a lone
  // surrogate reports HLQVR_LONE_SURROGATE as its open_status as well.
  report->text_status = text_status_of(hlqvr::utf8_measure_of(r).error);
  report->open_status = report->text_status;
  return HLQVR_OK;
}

}  // extern "C"
