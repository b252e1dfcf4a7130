// The public AES-128 functions: the AES-NI path where the CPU has it, the
// portable path everywhere else. The choice is made once, on first use.

#include "crypto/aes128_impl.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace hlqvr {

bool aes128_aesni_supported() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (aes128_aesni == nullptr || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  constexpr unsigned ecx_aes = 1U << 25U;
  constexpr unsigned ecx_ssse3 = 1U << 9U;
  constexpr unsigned edx_sse2 = 1U << 26U;
  return (ecx & ecx_aes) != 0 && (ecx & ecx_ssse3) != 0 && (edx & edx_sse2) != 0;
#else
  return false;
#endif
}

const aes128_impl& aes128_active() {
  static const aes128_impl& impl = aes128_aesni_supported() ? *aes128_aesni : aes128_portable;
  return impl;
}

void aes128_key_expand(aes128_key_view key, aes128_round_keys round_keys) {
  aes128_active().key_expand(key, round_keys);
}

void aes128_encrypt_block(aes128_round_keys_view round_keys, aes128_block block) {
  aes128_active().encrypt_block(round_keys, block);
}

void aes128_decrypt_block(aes128_round_keys_view round_keys, aes128_block block) {
  aes128_active().decrypt_block(round_keys, block);
}

void aes128_cbc_encrypt(aes128_round_keys_view round_keys, aes128_block chain,
                        std::span<std::uint8_t> data) {
  aes128_active().cbc_encrypt(round_keys, chain, data);
}

void aes128_cbc_decrypt(aes128_round_keys_view round_keys, aes128_block chain,
                        std::span<std::uint8_t> data) {
  aes128_active().cbc_decrypt(round_keys, chain, data);
}

}  // namespace hlqvr
