// AES-128 and CBC on the ARMv8 AES instructions, as an aes128_impl: the
// kernels (built with the Cryptography Extensions enabled) behind the same
// interface as the other paths. Chosen at run time from the hardware
// capabilities (see cpu_features.cpp), never merely because the build targets ARM.

#include "crypto/aes128.h"

#if defined(__aarch64__) || defined(__arm__)

#include "crypto/aes128_armv8_kernels.h"
#include "crypto/aes128_tables.h"

namespace hlqvr {
namespace {

void key_expand(aes128_key_view key, aes128_round_keys round_keys) {
  armv8::key_expand(key.data(), round_keys.data(), aes_rcon.data());
}

void encrypt_block(aes128_round_keys_view round_keys, aes128_block block) {
  armv8::encrypt_block(round_keys.data(), block.data());
}

void decrypt_block(aes128_round_keys_view round_keys, aes128_block block) {
  armv8::decrypt_block(round_keys.data(), block.data());
}

void cbc_encrypt(aes128_round_keys_view round_keys, aes128_block chain,
                 std::span<std::uint8_t> data) {
  armv8::cbc_encrypt(round_keys.data(), chain.data(), data.data(), data.size() / aes128_block_size);
}

void cbc_decrypt(aes128_round_keys_view round_keys, aes128_block chain,
                 std::span<std::uint8_t> data) {
  armv8::cbc_decrypt(round_keys.data(), chain.data(), data.data(), data.size() / aes128_block_size);
}

const aes128_impl armv8_impl = {
    "armv8", key_expand, encrypt_block, decrypt_block, cbc_encrypt, cbc_decrypt,
};

}  // namespace

const aes128_impl* const aes128_armv8 = &armv8_impl;

}  // namespace hlqvr

#else

namespace hlqvr {
const aes128_impl* const aes128_armv8 = nullptr;
}  // namespace hlqvr

#endif
