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

// A field's text, into a field that starts all zero: the printable form of
// a NUL-terminated field of the report (16 bytes at most), or a name.
static_assert(sizeof(hlqvr_field{}.text) > 4 * (sizeof(hlqvr_inspection{}.iv_text) - 1));
static_assert(sizeof(hlqvr_inspection{}.iv_text) == sizeof(hlqvr_inspection{}.key_text));

void set_integer(hlqvr_field* f, hlqvr_field_kind kind, long long value) {
  f->kind = kind;
  f->integer = value;
}

void set_boolean(hlqvr_field* f, int b) { set_integer(f, HLQVR_FIELD_BOOLEAN, b != 0 ? 1 : 0); }

void set_count(hlqvr_field* f, std::size_t n) {
  set_integer(f, HLQVR_FIELD_INTEGER, static_cast<long long>(n));
}

void set_printable(hlqvr_field* f, const char* bytes) {
  f->kind = HLQVR_FIELD_TEXT;
  hlqvr_printable(bytes, std::strlen(bytes), std::begin(f->text));
}

void set_name(hlqvr_field* f, std::string_view name) {
  f->kind = HLQVR_FIELD_TEXT;
  std::copy_n(name.data(), std::min(name.size(), sizeof f->text - 1), std::begin(f->text));
}

// Every field, in the order the fields are shown: its name (part of the API,
// never changed once given) beside how it is read from a report.
struct field_rule {
  const char* name;
  void (*read)(const hlqvr_inspection& r, hlqvr_field* f);
};
constexpr field_rule fields[] = {
    {"envelope", [](const hlqvr_inspection& r, hlqvr_field* f) { set_boolean(f, r.is_envelope); }},
    {"filler_count", [](const hlqvr_inspection& r,
                        hlqvr_field* f) { set_integer(f, HLQVR_FIELD_INTEGER, r.filler_count); }},
    {"fields_inside",
     [](const hlqvr_inspection& r, hlqvr_field* f) { set_boolean(f, r.fields_inside); }},
    {"iv_text",
     [](const hlqvr_inspection& r, hlqvr_field* f) { set_printable(f, std::begin(r.iv_text)); }},
    {"key_text",
     [](const hlqvr_inspection& r, hlqvr_field* f) { set_printable(f, std::begin(r.key_text)); }},
    {"body_length", [](const hlqvr_inspection& r, hlqvr_field* f) { set_count(f, r.body_length); }},
    {"decrypt_length",
     [](const hlqvr_inspection& r, hlqvr_field* f) { set_count(f, r.decrypt_length); }},
    {"within_limits",
     [](const hlqvr_inspection& r, hlqvr_field* f) { set_boolean(f, r.within_limits); }},
    {"last_byte", [](const hlqvr_inspection& r,
                     hlqvr_field* f) { set_integer(f, HLQVR_FIELD_INTEGER, r.last_byte); }},
    {"padding",
     [](const hlqvr_inspection& r, hlqvr_field* f) { set_name(f, hlqvr_padding_name(r.padding)); }},
    {"text_length", [](const hlqvr_inspection& r, hlqvr_field* f) { set_count(f, r.text_length); }},
    {"text", [](const hlqvr_inspection& r,
                hlqvr_field* f) { set_name(f, hlqvr_status_name(r.text_status)); }},
    {"opens", [](const hlqvr_inspection& r,
                 hlqvr_field* f) { set_name(f, hlqvr_status_name(r.open_status)); }},
};

}  // namespace

extern "C" {

size_t hlqvr_inspection_field_count() { return std::size(fields); }

hlqvr_status hlqvr_inspection_field(const hlqvr_inspection* report, size_t index,
                                    hlqvr_field* field) {
  if (report == nullptr || field == nullptr || index >= std::size(fields)) {
    return HLQVR_INVALID_ARGUMENT;
  }
  *field = hlqvr_field{};
  field->name = fields[index].name;
  fields[index].read(*report, field);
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
