// The implementations behind the public AES-128 functions: the portable one,
// written after FIPS-197, and ones on the x86 and the ARMv8 AES instructions.
// All give the same bytes on every input; the public functions use a hardware
// one when the CPU has it. Tests and benchmarks reach each one through here.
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

// The hardware paths, each null when the library was built for a target
// without those instructions: AES-NI on x86, the ARMv8 AES instructions on ARM.
// Callers must check aes128_supported() before calling through one.
extern const aes128_impl* const aes128_aesni;
extern const aes128_impl* const aes128_armv8;

// The processor runs this path: always for the portable one; for AES-NI when
// CPUID says so (and the SSE2 and SSSE3 the code also uses), for the ARMv8
// path when the hardware capabilities list AES.
bool aes128_supported(const aes128_impl& impl);

// The hardware path this processor runs, or null.
const aes128_impl* aes128_hardware();

// The implementation the public functions use: the hardware path where there
// is one, the portable path everywhere else.
const aes128_impl& aes128_active();

}  // namespace hlqvr
