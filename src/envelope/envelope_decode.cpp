#include <algorithm>
#include <array>
#include <cstring>

#include "common/heap.h"
#include "crypto/aes128.h"
#include "encoding/base64url.h"
#include "envelope/envelope.h"
#include "envelope/envelope_format.h"
#include "envelope/envelope_steps.h"

namespace hlqvr {

namespace fmt = envelope_format;

// Trusts the last byte f: 1..15 cuts f bytes unexamined. 16 cuts a block of
// sixteen 16s found at the end of the string part (up to its first NUL) when
// more than that block is there, so a decrypted run of exactly sixteen 16s is
// kept whole. Any other f cuts nothing and the text runs to its first NUL.
padding_cut remove_padding(std::uint8_t* data, std::size_t len) {
  constexpr std::uint8_t whole_block = 16;
  const std::uint8_t f = data[len - 1];
  if (f >= 1 && f < whole_block) {
    data[len - f] = 0;
    return padding_cut::fill;
  }
  if (f != whole_block) {
    return padding_cut::none;
  }
  const std::size_t s = std::strlen(reinterpret_cast<const char*>(data));
  if (s > whole_block && std::all_of(data + s - whole_block, data + s,
                                     [](std::uint8_t b) { return b == whole_block; })) {
    data[s - whole_block] = 0;
    return padding_cut::block;
  }
  return padding_cut::kept_block;
}

heap_block<std::uint8_t> decrypt_body(std::string_view envelope, const fmt::fields& f) {
  // Zero-filled: a body cut short by a byte the decoder does not accept leaves
  // zeros, which are decrypted like the rest. Decoding stops at the body's
  // end, not in the key text after it.
  heap_block<std::uint8_t> decoded = heap_calloc<std::uint8_t>(f.decrypt_length + 1);
  if (!decoded) {
    return decoded;
  }
  base64url_decode(std::string_view(envelope.data() + f.body_offset, f.body_size), decoded.get());

  // The IV text stands reversed in the envelope.
  std::array<std::uint8_t, aes128_block_size> chain{};
  const char* iv = envelope.data() + f.iv_offset;
  std::reverse_copy(iv, iv + fmt::text_field_length, chain.begin());
  std::array<std::uint8_t, aes128_round_keys_size> round_keys{};
  aes128_key_expand(std::span<const std::uint8_t, fmt::text_field_length>(
                        reinterpret_cast<const std::uint8_t*>(envelope.data() + f.key_offset),
                        fmt::text_field_length),
                    round_keys);
  aes128_cbc_decrypt(round_keys, chain, std::span<std::uint8_t>(decoded.get(), f.decrypt_length));
  return decoded;
}

char* envelope_decode(std::string_view envelope) {
  const auto f = fmt::locate_fields(envelope);
  if (!f) {
    return nullptr;
  }
  heap_block<std::uint8_t> decoded = decrypt_body(envelope, *f);
  if (!decoded) {
    return nullptr;
  }
  remove_padding(decoded.get(), f->decrypt_length);
  return reinterpret_cast<char*>(decoded.release());
}

char* envelope_decode(const char* envelope) { return envelope_decode(std::string_view(envelope)); }

}  // namespace hlqvr
