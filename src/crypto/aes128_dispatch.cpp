// The public AES-128 functions: the AES-NI path where the CPU has it, the
// portable path everywhere else, by the CPU features read once at load.

#include "crypto/aes128_impl.h"

#include "cpu/cpu_features.h"

namespace hlqvr {

bool aes128_aesni_supported() {
  const cpu_features& f = cpu();
  return aes128_aesni != nullptr && f.aesni && f.ssse3 && f.sse2;
}

const aes128_impl& aes128_active() {
  return aes128_aesni_supported() ? *aes128_aesni : aes128_portable;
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
