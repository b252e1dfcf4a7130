// The public AES-128 functions: a hardware path where the CPU has one, the
// portable path everywhere else, by the CPU features read once at load.

#include "crypto/aes128_impl.h"

#include "cpu/cpu_features.h"

namespace hlqvr {

// Matches by address, so a copy of a path never counts, and a null hardware pointer never matches.
// Any object other than the three exported paths gives false.
bool aes128_supported(const aes128_impl& impl) {
  const cpu_features& f = cpu();
  if (&impl == aes128_aesni) {
    // The AES-NI code also uses SSSE3 byte shuffles in its key schedule, so all three flags must
    // be set.
    return f.aesni && f.ssse3 && f.sse2;
  }
  if (&impl == aes128_armv8) {
    return f.arm_aes;
  }
  return &impl == &aes128_portable;
}

const aes128_impl* aes128_hardware() {
  // AES-NI is tried first, and null entries are skipped before any dereference.
  for (const aes128_impl* impl : {aes128_aesni, aes128_armv8}) {
    if (impl != nullptr && aes128_supported(*impl)) {
      return impl;
    }
  }
  return nullptr;
}

// This is looked up on every call rather than cached. It rests on cpu(), so it is not for use from
// other load-time initialisers.
const aes128_impl& aes128_active() {
  const aes128_impl* hardware = aes128_hardware();
  return hardware != nullptr ? *hardware : aes128_portable;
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
