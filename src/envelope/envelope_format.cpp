// The reader's field rules: what makes a text an envelope, where its fields
// lie, and the limits of its body.

#include "envelope/envelope_format.h"

namespace hlqvr::envelope_format {

bool is_envelope(std::string_view text) {
  // The magic compared by hand: starts_with may throw (out of range) when it
  // is not inlined, and the library links no C++ runtime to throw with.
  return text.size() >= min_length && std::string_view(text.data(), magic.size()) == magic &&
         text[version_position] == version_digit;
}

int filler_count_of(std::string_view text) {
  // A signed byte: 0x80 and up count as negative and never fit.
  return static_cast<int>(static_cast<std::int8_t>(text[filler_count_position])) -
         filler_count_base;
}

std::optional<fields> place_fields(std::string_view text) {
  const std::size_t length = text.size();
  if (!is_envelope(text)) {
    return std::nullopt;
  }
  const int iv_offset = static_cast<int>(header_length) + filler_count_of(text);
  if (iv_offset < 0) {
    return std::nullopt;  // the IV text would start before the text
  }
  fields f{};
  f.iv_offset = static_cast<std::size_t>(iv_offset);
  if (length < f.iv_offset + (2 * text_field_length)) {
    return std::nullopt;  // no room for the IV text and the key text
  }
  f.body_offset = f.iv_offset + text_field_length;
  f.key_offset = length - text_field_length;
  f.body_size = f.key_offset - f.body_offset;
  f.decrypt_length = base64url_decoded_length(f.body_size);
  return f;
}

bool within_limits(const fields& f) {
  return f.decrypt_length != 0 && f.decrypt_length % 16 == 0 &&
         f.decrypt_length <= max_padded_length;
}

}  // namespace hlqvr::envelope_format
