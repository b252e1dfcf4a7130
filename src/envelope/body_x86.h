// Decoding and CBC decryption of an envelope's body in one pass, on x86
// processors with AVX-512 and VAES: each 256 characters become 192 bytes in
// three registers, are decrypted there, four blocks to an instruction, and are
// stored once, already plain, with a note of whether they are all ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/aes128.h"

namespace hlqvr {

// Characters a group holds, and the bytes they decode to: twelve AES blocks.
inline constexpr std::size_t body_x86_group_chars = 256;
inline constexpr std::size_t body_x86_group_bytes = 192;

struct body_x86_result {
  std::size_t chars;  // characters used: whole groups
  bool ascii;         // every byte written lies in 01..7F
};

// Decodes whole groups from the start of `text` for as long as every
// character of a group is accepted, decrypts them in CBC mode (the chain goes
// on from `chain`, and is left after the last block) and writes the plain
// bytes to `out`: what base64url_decode and aes128_cbc_decrypt would make of
// those characters. Only for the code paths that name the one pass (off x86
// it does nothing).
body_x86_result decode_decrypt_x86(std::string_view text, std::uint8_t* out,
                                   aes128_round_keys_view round_keys, aes128_block chain);

}  // namespace hlqvr
