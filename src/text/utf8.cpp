// Conversion between UTF-8 and the VM's form, both ways, each in two calls:
// one measures the output (and finds a fault), the other writes it into the
// caller's buffer of that length.

#include "text/utf8.h"

#include <cstdint>

#include "text/sequence.h"

namespace hlqvr {
namespace {

using text::decode_sequence;
using text::nul_form;
using text::sequence;

// Walks a text in the VM's form, calling emit(code point) for each character
// it stands for (a surrogate pair as one supplementary code point). Stops
// with the error at the first sequence that is not well-formed (a NUL byte
// among them) or a lone surrogate.
template <typename Emit>
utf8_error walk_modified(std::string_view s, Emit emit) {
  for (std::size_t i = 0; i < s.size();) {
    const sequence seq = decode_sequence(s.data() + i, s.size() - i, nul_form::vm);
    if (seq.length == 0 || (seq.length == 1 && seq.code_point == 0)) {
      return utf8_error::not_well_formed;
    }
    i += seq.length;
    if (!text::is_surrogate(seq.code_point)) {
      emit(seq.code_point);
      continue;
    }
    const sequence low =
        i < s.size() ? decode_sequence(s.data() + i, s.size() - i, nul_form::vm) : sequence{0, 0};
    if (!text::is_high_surrogate(seq.code_point) || low.length == 0 ||
        !text::is_low_surrogate(low.code_point)) {
      return utf8_error::lone_surrogate;
    }
    emit(0x10000U + (((seq.code_point - 0xd800U) << 10U) | (low.code_point - 0xdc00U)));
    i += low.length;
  }
  return utf8_error::none;
}

// Walks a UTF-8 text, calling emit(code point) for each character.
template <typename Emit>
utf8_error walk_utf8(std::string_view utf8, Emit emit) {
  for (std::size_t i = 0; i < utf8.size();) {
    const sequence seq = decode_sequence(utf8.data() + i, utf8.size() - i, nul_form::refused);
    if (seq.length == 0 || text::is_surrogate(seq.code_point)) {
      return utf8_error::not_well_formed;
    }
    emit(seq.code_point);
    i += seq.length;
  }
  return utf8_error::none;
}

// Every byte is ASCII other than NUL, the common case, in which both forms
// are the same bytes.
bool is_plain_ascii(std::string_view s) { return text::ascii_run(s.data(), s.size()) == s.size(); }

}  // namespace

utf8_measure modified_utf8_of_utf8_length(std::string_view utf8) {
  if (is_plain_ascii(utf8)) {
    return {utf8.size(), utf8_error::none};
  }
  std::size_t n = 0;
  const utf8_error e = walk_utf8(utf8, [&](std::uint32_t cp) { n += text::vm_form_length(cp); });
  return {n, e};
}

void modified_utf8_of_utf8(std::string_view utf8, char* out) {
  walk_utf8(utf8, [&](std::uint32_t cp) { out = text::put_vm_form(cp, out); });
}

utf8_measure utf8_of_modified_utf8_length(std::string_view vm_form) {
  if (is_plain_ascii(vm_form)) {
    return {vm_form.size(), utf8_error::none};
  }
  std::size_t n = 0;
  const utf8_error e =
      walk_modified(vm_form, [&](std::uint32_t cp) { n += text::utf8_length(cp); });
  return {n, e};
}

void utf8_of_modified_utf8(std::string_view vm_form, char* out) {
  walk_modified(vm_form, [&](std::uint32_t cp) { out = text::put_utf8(cp, out); });
}

std::size_t modified_utf8_of_utf16_length(const std::uint16_t* units, std::size_t count,
                                          std::size_t most) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count && n <= most; ++i) {
    n += text::vm_form_length(units[i]);
  }
  return n;
}

void modified_utf8_of_utf16(const std::uint16_t* units, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out = text::put_vm_form(units[i], out);
  }
}

}  // namespace hlqvr
