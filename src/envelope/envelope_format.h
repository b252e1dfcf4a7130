// The envelope text format, shared by the writer and the reader:
//
//   "QVR$" n "1" filler[n] reverse(iv_text)[16] body[B] key_text[16]
//
// n is one decimal digit (the writer uses 4..7), the filler is n random
// alphanumerics, the key text and IV text are 16 alphanumerics whose ASCII
// bytes are the AES-128 key and CBC IV, and the body is base64url (no "=")
// of the AES-128-CBC encryption of the text with PKCS#7 padding. The whole
// envelope is 38 + n + B characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "encoding/base64url.h"

namespace hlqvr::envelope_format {

inline constexpr std::string_view magic = "QVR$";
inline constexpr std::size_t filler_count_position = 4;
inline constexpr std::size_t version_position = 5;
inline constexpr std::size_t header_length = 6;
inline constexpr char version_digit = '1';
inline constexpr int filler_count_base = '0';
inline constexpr std::size_t filler_count_min = 4;
inline constexpr std::size_t filler_count_max = 7;
inline constexpr std::size_t text_field_length = 16;  // key text and IV text each
// Header, IV text and key text: everything but the filler and the body.
inline constexpr std::size_t fixed_length = header_length + (2 * text_field_length);  // 38
// Shorter texts are not envelopes. Deliberately below the shortest envelope
// the writer makes (64); the reader's field limits do the rest.
inline constexpr std::size_t min_length = 37;
// Lengths are 32-bit signed counts on every ABI: an envelope has at most
// 2^31 - 1 characters, the most a Java String holds.
inline constexpr std::size_t max_envelope_length = 0x7fffffff;
// The longest ciphertext whose envelope, with the most filler, stays within
// that (checked below). The writer refuses longer texts and the reader longer
// bodies, so no length of either can wrap in a 32-bit size_t.
inline constexpr std::size_t max_padded_length = 1'610'612'688;
inline constexpr std::size_t max_text_length = max_padded_length - 1;

static_assert(magic.size() == filler_count_position);

// P: the text padded (PKCS#7) to whole 16-byte blocks; a text that is already
// whole blocks gains one more.
constexpr std::size_t padded_length(std::size_t text_length) {
  return 16 * ((text_length / 16) + 1);
}

// B: body characters for a ciphertext of p bytes.
constexpr std::size_t body_length(std::size_t p) { return base64url_encoded_length(p); }

// E: the envelope of a text of text_length bytes with n filler characters.
constexpr std::size_t envelope_length(std::size_t filler_count, std::size_t text_length) {
  return fixed_length + filler_count + body_length(padded_length(text_length));
}

static_assert(max_padded_length % 16 == 0 &&
              envelope_length(filler_count_max, max_text_length) <= max_envelope_length &&
              envelope_length(filler_count_max, max_text_length + 1) > max_envelope_length);

// The longest body whose bytes stay within the longest ciphertext.
constexpr std::size_t max_body_length() {
  std::size_t b = base64url_encoded_length(max_padded_length);
  while (base64url_decoded_length(b + 1) <= max_padded_length) {
    ++b;
  }
  return b;
}

// The longest text the reader reads further than its length: its filler
// count digit read as the largest signed byte, and the longest body.
inline constexpr std::size_t max_read_length =
    header_length + std::size_t{std::numeric_limits<std::int8_t>::max() - filler_count_base} +
    (2 * text_field_length) + max_body_length();
static_assert(envelope_length(filler_count_max, max_text_length) < max_read_length);

// Where the reader finds each field of an envelope of `length` bytes.
struct fields {
  std::size_t iv_offset;    // the IV text, reversed
  std::size_t body_offset;  // the body, body_size bytes
  std::size_t body_size;
  std::size_t key_offset;      // the key text: always the last 16 bytes
  std::size_t decrypt_length;  // floor(3B / 4): the ciphertext bytes the body stands for
};

// The reader's first three checks: the length, the magic, the version digit.
bool is_envelope(std::string_view text);

// The filler count an envelope's byte 4 gives: a signed byte minus '0', not
// held to 4..7. Only for a text that is_envelope.
int filler_count_of(std::string_view text);

// Where the reader finds the fields of an envelope, or nullopt when the text
// is not one or they would not lie wholly inside it; the body's decrypt
// length is not yet held to the limits.
std::optional<fields> place_fields(std::string_view text);

// The body stands for a whole, positive number of blocks, at most
// max_padded_length bytes.
bool within_limits(const fields& f);

}  // namespace hlqvr::envelope_format
