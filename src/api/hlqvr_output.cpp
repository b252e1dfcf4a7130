// The output forms of the C API: an inspection's fields by name, the
// printable form of bytes, and the tool's rules for a text's plain line and
// for a text that failed to open. The tool and every binding show what the
// API gives through these, so that all of them print the same bytes.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "hlqvr/hlqvr.h"

namespace {

// Every field's name, in the order the fields are shown: the names are part
// of the API and never change once given.
constexpr const char* field_names[] = {
    "envelope",    "filler_count",   "fields_inside", "iv_text",   "key_text",
    "body_length", "decrypt_length", "within_limits", "last_byte", "padding",
    "text_length", "text",           "opens",
};
constexpr std::size_t field_count = std::size(field_names);

// A field's text, into a field that starts all zero: the printable form of
// a NUL-terminated field of the report (16 bytes at most), or a name.
static_assert(sizeof(hlqvr_field{}.text) > 4 * (sizeof(hlqvr_inspection{}.iv_text) - 1));
static_assert(sizeof(hlqvr_inspection{}.iv_text) == sizeof(hlqvr_inspection{}.key_text));

void set_integer(hlqvr_field* f, hlqvr_field_kind kind, long long value) {
  f->kind = kind;
  f->integer = value;
}

void set_printable(hlqvr_field* f, const char* bytes) {
  f->kind = HLQVR_FIELD_TEXT;
  hlqvr_printable(bytes, std::strlen(bytes), std::begin(f->text));
}

void set_name(hlqvr_field* f, std::string_view name) {
  f->kind = HLQVR_FIELD_TEXT;
  std::copy_n(name.data(), std::min(name.size(), sizeof f->text - 1), std::begin(f->text));
}

long long boolean(int b) { return b != 0 ? 1 : 0; }

long long integer(std::size_t n) { return static_cast<long long>(n); }

}  // namespace

extern "C" {

size_t hlqvr_inspection_field_count() { return field_count; }

hlqvr_status hlqvr_inspection_field(const hlqvr_inspection* report, size_t index,
                                    hlqvr_field* field) {
  if (report == nullptr || field == nullptr || index >= field_count) {
    return HLQVR_INVALID_ARGUMENT;
  }
  *field = hlqvr_field{};
  field->name = field_names[index];
  const hlqvr_inspection& r = *report;
  switch (index) {
    case 0:
      set_integer(field, HLQVR_FIELD_BOOLEAN, boolean(r.is_envelope));
      break;
    case 1:
      set_integer(field, HLQVR_FIELD_INTEGER, r.filler_count);
      break;
    case 2:
      set_integer(field, HLQVR_FIELD_BOOLEAN, boolean(r.fields_inside));
      break;
    case 3:
      set_printable(field, std::begin(r.iv_text));
      break;
    case 4:
      set_printable(field, std::begin(r.key_text));
      break;
    case 5:
      set_integer(field, HLQVR_FIELD_INTEGER, integer(r.body_length));
      break;
    case 6:
      set_integer(field, HLQVR_FIELD_INTEGER, integer(r.decrypt_length));
      break;
    case 7:
      set_integer(field, HLQVR_FIELD_BOOLEAN, boolean(r.within_limits));
      break;
    case 8:
      set_integer(field, HLQVR_FIELD_INTEGER, r.last_byte);
      break;
    case 9:
      set_name(field, hlqvr_padding_name(r.padding));
      break;
    case 10:
      set_integer(field, HLQVR_FIELD_INTEGER, integer(r.text_length));
      break;
    case 11:
      set_name(field, hlqvr_status_name(r.text_status));
      break;
    default:
      set_name(field, hlqvr_status_name(r.open_status));
      break;
  }
  return HLQVR_OK;
}

size_t hlqvr_printable(const char* bytes, size_t length, char* out) {
  static constexpr char digits[] = "0123456789abcdef";
  std::size_t n = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20U && b < 0x7fU && b != '\\') {
      out[n++] = bytes[i];
    } else {
      out[n++] = '\\';
      out[n++] = 'x';
      out[n++] = digits[b >> 4U];
      out[n++] = digits[b & 15U];
    }
  }
  return n;
}

const char* hlqvr_plain_line_refusal(const char* text, size_t length) {
  if (length != 0 && std::memchr(text, '\n', length) != nullptr) {
    return "the text holds a line feed, which a line cannot carry (--json escapes it)";
  }
  if (length != 0 && std::memchr(text, '\r', length) != nullptr) {
    return "the text holds a carriage return, which a line cannot carry (--json escapes it)";
  }
  return nullptr;
}

const char* hlqvr_open_failure_note(hlqvr_status status) {
  return status == HLQVR_LONE_SURROGATE ? ", which UTF-8 cannot carry (--raw gives its bytes)" : "";
}

}  // extern "C"
