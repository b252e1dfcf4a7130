// AES-128 (FIPS-197) and CBC mode (SP 800-38A) over caller-owned buffers: the
// portable implementation, written after FIPS-197, and ones on the x86 and
// the ARMv8 AES instructions. All give the same bytes on every input; which
// one runs is the caller's choice (the library takes the one its CPU dispatch
// chose).
//
// Every routine works in place, allocates nothing, keeps no pointer past its
// return and cannot fail. The CBC routines handle whole 16-byte blocks only:
// a trailing partial block (a length that is not a multiple of 16) is left
// untouched, and nothing at or past the end of the buffer is read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hlqvr {

inline constexpr std::size_t aes128_block_size = 16;
inline constexpr std::size_t aes128_key_size = 16;
inline constexpr std::size_t aes128_rounds = 10;
inline constexpr std::size_t aes128_round_keys_size =
    aes128_block_size * (aes128_rounds + 1);  // 176

using aes128_key_view = std::span<const std::uint8_t, aes128_key_size>;
using aes128_round_keys = std::span<std::uint8_t, aes128_round_keys_size>;
using aes128_round_keys_view = std::span<const std::uint8_t, aes128_round_keys_size>;
using aes128_block = std::span<std::uint8_t, aes128_block_size>;

struct aes128_impl {
  const char* name;

  // Fills the 44-word key schedule w[0..43]; round key r is bytes 16r..16r+15.
  // The same round keys serve encryption and decryption.
  void (*key_expand)(aes128_key_view key, aes128_round_keys round_keys);

  // The FIPS-197 cipher and inverse cipher on one block, in place.
  void (*encrypt_block)(aes128_round_keys_view round_keys, aes128_block block);
  void (*decrypt_block)(aes128_round_keys_view round_keys, aes128_block block);

  // CBC over data.size() / 16 whole blocks, in place. `chain` holds the IV
  // (or the last ciphertext block of an earlier call on the same stream) on
  // entry and the last ciphertext block processed on return, so a stream
  // split over several calls gives the same bytes as one call.
  void (*cbc_encrypt)(aes128_round_keys_view round_keys, aes128_block chain,
                      std::span<std::uint8_t> data);
  void (*cbc_decrypt)(aes128_round_keys_view round_keys, aes128_block chain,
                      std::span<std::uint8_t> data);
};

// Table lookups on every processor.
extern const aes128_impl aes128_portable;

// The hardware paths, each null when the library was built for a target
// without those instructions: AES-NI (with SSE2 and SSSE3) on x86, the ARMv8
// AES instructions on ARM. Only for a processor that has them.
extern const aes128_impl* const aes128_aesni;
extern const aes128_impl* const aes128_armv8;

}  // namespace hlqvr
