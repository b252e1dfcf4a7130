// The two implementations behind the public AES-128 functions: the portable
// one, written after FIPS-197, and one on the x86 AES instructions. Both give
// the same bytes on every input; the public functions use the AES-NI one when
// the CPU has it. Tests and benchmarks reach each one directly through here.
#pragma once

#include "crypto/aes128.h"

namespace hlqvr {

struct aes128_impl {
  const char* name;
  void (*key_expand)(aes128_key_view key, aes128_round_keys round_keys);
  void (*encrypt_block)(aes128_round_keys_view round_keys, aes128_block block);
  void (*decrypt_block)(aes128_round_keys_view round_keys, aes128_block block);
  void (*cbc_encrypt)(aes128_round_keys_view round_keys, aes128_block chain,
                      std::span<std::uint8_t> data);
  void (*cbc_decrypt)(aes128_round_keys_view round_keys, aes128_block chain,
                      std::span<std::uint8_t> data);
};

extern const aes128_impl aes128_portable;

// Null when the library was built for a target without x86 AES instructions.
// Callers must check aes128_aesni_supported() before calling through it.
extern const aes128_impl* const aes128_aesni;

// CPUID says the processor runs AES-NI (and the SSE2 and SSSE3 the code also uses).
bool aes128_aesni_supported();

// The implementation the public functions use.
const aes128_impl& aes128_active();

}  // namespace hlqvr
