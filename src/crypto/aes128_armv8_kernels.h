// AES-128 and CBC on the ARMv8 Cryptography Extensions (AESE, AESD, AESMC,
// AESIMC), for AArch64 and AArch32. Only to be called once the hardware
// capabilities have said the instructions exist; aes128_armv8.cpp wraps them
// as an aes128_impl. The round keys are the same 176 bytes as every path's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hlqvr::armv8 {

// rcon: the 11-entry round constant table, Rcon[1..10] used.
void key_expand(const std::uint8_t* key, std::uint8_t* round_keys, const std::uint8_t* rcon);
void encrypt_block(const std::uint8_t* round_keys, std::uint8_t* block);
void decrypt_block(const std::uint8_t* round_keys, std::uint8_t* block);
void cbc_encrypt(const std::uint8_t* round_keys, std::uint8_t* chain, std::uint8_t* data,
                 std::size_t blocks);
void cbc_decrypt(const std::uint8_t* round_keys, std::uint8_t* chain, std::uint8_t* data,
                 std::size_t blocks);

}  // namespace hlqvr::armv8
