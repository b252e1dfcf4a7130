// The envelope writer: draws the filler, key and IV, encrypts the padded text
// in place at the end of the envelope's block, and writes the body over it.

#include <algorithm>
#include <array>
#include <cstring>

#include "common/heap.h"
#include "crypto/aes128.h"
#include "encoding/base64url.h"
#include "envelope/envelope.h"
#include "envelope/envelope_encode_with.h"

namespace hlqvr {
namespace {

namespace fmt = envelope_format;

using text_field = std::array<char, fmt::text_field_length>;

text_field draw_text_field(random_values& values) {
  text_field field{};
  std::generate(field.begin(), field.end(), [&] { return random_alnum_char(values); });
  return field;
}

std::span<const std::uint8_t, 16> as_bytes(const text_field& field) {
  return std::span<const std::uint8_t, 16>(reinterpret_cast<const std::uint8_t*>(field.data()),
                                           field.size());
}

char* append(char* out, std::string_view piece) {
  std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

// Writes the envelope of text with the given values into out.
std::size_t encode_into(std::string_view text, random_values& values, const code_paths& paths,
                        char* out) {
  const std::size_t len = text.size();
  // The envelope is written over the caller's block of
  // envelope_length(filler_count_max, len) + 1 bytes. The text and its PKCS#7
  // padding go at the end of the envelope, are encrypted in place there, and
  // the body is then written over them from the front (every base64url
  // encoder allows that overlap: the padded text ends 16 bytes, the key text,
  // after the body does).
  //
  //   | header, filler, IV text | body .......... | key text | NUL |
  //                                      | padded text        |
  const std::size_t padded_len = fmt::padded_length(len);
  const std::size_t body_len = fmt::body_length(padded_len);

  // Drawn in this order: filler count, filler, key text, IV text.
  const std::size_t filler_count = random_filler_count(values);
  std::array<char, fmt::filler_count_max> filler{};
  std::generate_n(filler.begin(), filler_count, [&] { return random_alnum_char(values); });
  const text_field key_text = draw_text_field(values);
  text_field iv_text = draw_text_field(values);

  const std::size_t envelope_len = fmt::envelope_length(filler_count, len);
  const std::span<std::uint8_t> padded(
      reinterpret_cast<std::uint8_t*>(out + envelope_len - padded_len), padded_len);
  std::memcpy(padded.data(), text.data(), len);
  std::memset(padded.data() + len, static_cast<int>(padded_len - len), padded_len - len);

  std::array<std::uint8_t, aes128_round_keys_size> round_keys{};
  paths.aes->key_expand(as_bytes(key_text), round_keys);
  // The cipher gets a copy of the IV text; the IV text itself goes into the
  // envelope reversed.
  std::array<std::uint8_t, aes128_block_size> chain{};
  std::copy(iv_text.begin(), iv_text.end(), chain.begin());
  paths.aes->cbc_encrypt(round_keys, chain, padded);

  std::reverse(iv_text.begin(), iv_text.end());
  char* at = out;
  at = append(at, fmt::magic);
  *at++ = static_cast<char>(fmt::filler_count_base + static_cast<int>(filler_count));
  *at++ = fmt::version_digit;
  at = append(at, std::string_view(filler.data(), filler_count));
  at = append(at, std::string_view(iv_text.data(), iv_text.size()));
  paths.base64url->encode(padded, at);
  at += body_len;
  at = append(at, std::string_view(key_text.data(), key_text.size()));
  *at = '\0';
  return envelope_len;
}

}  // namespace

std::size_t envelope_encode_into(std::string_view text, random_fill fill, const code_paths& paths,
                                 char* out) {
  random_values values(fill);
  return values.filled() ? encode_into(text, values, paths, out) : 0;
}

std::size_t envelope_encode_into(std::string_view text,
                                 std::span<const std::uint32_t, random_values_per_envelope> drawn,
                                 const code_paths& paths, char* out) {
  random_values values(drawn);
  return encode_into(text, values, paths, out);
}

char* envelope_encode(std::string_view text, random_fill fill, const code_paths& paths) {
  const std::size_t len = text.size();
  if (len == 0 || len > fmt::max_text_length) {
    return nullptr;
  }
  heap_block<char> envelope =
      heap_malloc<char>(fmt::envelope_length(fmt::filler_count_max, len) + 1);
  if (!envelope || envelope_encode_into(text, fill, paths, envelope.get()) == 0) {
    return nullptr;
  }
  return envelope.release();
}

char* envelope_encode(std::string_view text) { return envelope_encode(text, platform_random_fill); }

char* envelope_encode(const char* text) { return envelope_encode(text, platform_random_fill); }

}  // namespace hlqvr
