// The ARMv8 Cryptography Extensions kernels behind aes128_armv8.cpp. This
// file alone is built with the extension enabled (clang 14 has no per-function
// target attribute for it), so it holds only these kernels: raw pointers and
// NEON intrinsics, no header templates whose copies another file could pick
// up, and nothing that runs before the hardware capability check has passed.

#include "crypto/aes128_armv8_kernels.h"

#if defined(__ARM_FEATURE_CRYPTO) || defined(__ARM_FEATURE_AES)

#include <arm_neon.h>

namespace hlqvr::armv8 {
namespace {

constexpr std::size_t rounds = 10;

// A key schedule in registers. A plain array: std::array's members would be
// instantiated in this file, with its flags.
struct schedule {
  uint8x16_t k[rounds + 1];  // NOLINT(misc-non-private-member-variables-in-classes)
};

// AESE is AddRoundKey, ShiftRows, SubBytes; AESMC is MixColumns. So nine
// AESE+AESMC pairs and a last AESE cover rounds 0..9, and round key 10 is a
// plain XOR.
inline uint8x16_t encrypt(uint8x16_t b, const schedule& s) {
  for (std::size_t r = 0; r < rounds - 1; ++r) {
    b = vaesmcq_u8(vaeseq_u8(b, s.k[r]));
  }
  return veorq_u8(vaeseq_u8(b, s.k[rounds - 1]), s.k[rounds]);
}

// AESD is AddRoundKey, InvShiftRows, InvSubBytes; AESIMC is InvMixColumns:
// the equivalent inverse cipher, over round keys taken in reverse with
// InvMixColumns applied to keys 1..9 (see inverse_keys).
inline uint8x16_t decrypt(uint8x16_t b, const schedule& d) {
  for (std::size_t r = 0; r < rounds - 1; ++r) {
    b = vaesimcq_u8(vaesdq_u8(b, d.k[r]));
  }
  return veorq_u8(vaesdq_u8(b, d.k[rounds - 1]), d.k[rounds]);
}

inline schedule load_keys(const std::uint8_t* round_keys) {
  schedule s{};
  for (std::size_t r = 0; r <= rounds; ++r) {
    s.k[r] = vld1q_u8(round_keys + (16 * r));
  }
  return s;
}

inline schedule inverse_keys(const std::uint8_t* round_keys) {
  schedule d{};
  d.k[0] = vld1q_u8(round_keys + (16 * rounds));
  for (std::size_t r = 1; r < rounds; ++r) {
    d.k[r] = vaesimcq_u8(vld1q_u8(round_keys + (16 * (rounds - r))));
  }
  d.k[rounds] = vld1q_u8(round_keys);
  return d;
}

// SubWord of a word: with the word in all four columns, ShiftRows moves
// nothing, so AESE against a zero key leaves SubBytes of it in each column.
inline std::uint32_t sub_word(std::uint32_t w) {
  const uint8x16_t s = vaeseq_u8(vreinterpretq_u8_u32(vdupq_n_u32(w)), vdupq_n_u8(0));
  return vgetq_lane_u32(vreinterpretq_u32_u8(s), 0);
}

inline std::uint32_t load_word(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8U) | (std::uint32_t{p[2]} << 16U) |
         (std::uint32_t{p[3]} << 24U);
}

inline void store_word(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8U);
  p[2] = static_cast<std::uint8_t>(w >> 16U);
  p[3] = static_cast<std::uint8_t>(w >> 24U);
}

// Blocks in flight when decrypting: the AES units are pipelined, and CBC
// decryption has no chain between blocks. AArch32 has half the registers.
#if defined(__aarch64__)
constexpr std::size_t lanes = 8;
#else
constexpr std::size_t lanes = 4;
#endif

}  // namespace

// FIPS-197 5.2 with the words as little-endian numbers (byte 0 lowest), so
// RotWord is a rotation right by 8 and Rcon lands in byte 0.
void key_expand(const std::uint8_t* key, std::uint8_t* round_keys, const std::uint8_t* rcon) {
  for (std::size_t i = 0; i < 4; ++i) {
    store_word(round_keys + (4 * i), load_word(key + (4 * i)));
  }
  for (std::size_t i = 4; i < 4 * (rounds + 1); ++i) {
    std::uint32_t t = load_word(round_keys + (4 * (i - 1)));
    if (i % 4 == 0) {
      t = sub_word(t);
      t = ((t >> 8U) | (t << 24U)) ^ rcon[i / 4];
    }
    store_word(round_keys + (4 * i), load_word(round_keys + (4 * (i - 4))) ^ t);
  }
}

void encrypt_block(const std::uint8_t* round_keys, std::uint8_t* block) {
  vst1q_u8(block, encrypt(vld1q_u8(block), load_keys(round_keys)));
}

void decrypt_block(const std::uint8_t* round_keys, std::uint8_t* block) {
  vst1q_u8(block, decrypt(vld1q_u8(block), inverse_keys(round_keys)));
}

void cbc_encrypt(const std::uint8_t* round_keys, std::uint8_t* chain, std::uint8_t* data,
                 std::size_t blocks) {
  const schedule k = load_keys(round_keys);
  uint8x16_t prev = vld1q_u8(chain);
  for (std::size_t i = 0; i < blocks; ++i) {
    prev = encrypt(veorq_u8(vld1q_u8(data + (16 * i)), prev), k);
    vst1q_u8(data + (16 * i), prev);
  }
  vst1q_u8(chain, prev);
}

void cbc_decrypt(const std::uint8_t* round_keys, std::uint8_t* chain, std::uint8_t* data,
                 std::size_t blocks) {
  const schedule d = inverse_keys(round_keys);
  uint8x16_t prev = vld1q_u8(chain);
  std::size_t i = 0;
  for (; blocks - i >= lanes; i += lanes) {
    uint8x16_t c[lanes];
    uint8x16_t p[lanes];
    for (std::size_t j = 0; j < lanes; ++j) {
      c[j] = vld1q_u8(data + (16 * (i + j)));
      p[j] = c[j];  // NOLINT(modernize-loop-convert): c and p in step
    }
    for (std::size_t r = 0; r < rounds - 1; ++r) {
      for (auto& b : p) {
        b = vaesimcq_u8(vaesdq_u8(b, d.k[r]));
      }
    }
    for (std::size_t j = 0; j < lanes; ++j) {
      p[j] = veorq_u8(vaesdq_u8(p[j], d.k[rounds - 1]), d.k[rounds]);
      vst1q_u8(data + (16 * (i + j)), veorq_u8(p[j], j == 0 ? prev : c[j - 1]));
    }
    prev = c[lanes - 1];
  }
  for (; i < blocks; ++i) {
    const uint8x16_t c = vld1q_u8(data + (16 * i));
    vst1q_u8(data + (16 * i), veorq_u8(decrypt(c, d), prev));
    prev = c;
  }
  vst1q_u8(chain, prev);
}

}  // namespace hlqvr::armv8

#endif
