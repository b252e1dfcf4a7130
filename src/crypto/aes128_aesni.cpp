// AES-128 and CBC on the x86 AES instructions (AES-NI).
//
// Each function carries its own target attribute, so the file builds with the
// baseline flags of either x86 ABI and the code only runs once CPUID has said
// the instructions exist (see dispatch/code_paths.cpp). The round keys are the
// same 176 bytes as the portable path; decryption derives the InvMixColumns
// form of rounds 1..9 on the fly (AESIMC), nine instructions per call.
// Every CPU with AES-NI also has the SSSE3 used in the key schedule.

#include "crypto/aes128.h"
#include "crypto/aes128_tables.h"

#if defined(__x86_64__) || defined(__i386__)

#include "crypto/aes128_aesni.h"

namespace hlqvr {
namespace {

using aesni::inverse_schedule;
using aesni::load;
using aesni::load_schedule;
using aesni::schedule;
using aesni::store;

// One step of the key schedule: the next four words w[i..i+3] from the
// previous four. PSHUFB broadcasts RotWord(w[i-1]) to all four lanes; with
// every column equal, ShiftRows does nothing, so AESENCLAST against Rcon in
// each lane gives SubWord(RotWord(w[i-1])) ^ Rcon. This is shorter latency
// than AESKEYGENASSIST on current cores. Meanwhile the shifted XORs make lane
// j hold w[i-4] ^ ... ^ w[i-4+j]; adding the two gives w[i..i+3].
HLQVR_AESNI inline __m128i expand_step(__m128i prev, std::uint8_t rcon) {
  // Bytes 13, 14, 15, 12 of prev (RotWord of the last word) into every lane.
  const __m128i rot_last_word = _mm_set1_epi32(0x0c0f0e0d);
  const __m128i t =
      _mm_aesenclast_si128(_mm_shuffle_epi8(prev, rot_last_word), _mm_set1_epi32(rcon));
  __m128i w = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  w = _mm_xor_si128(w, _mm_slli_si128(w, 8));
  return _mm_xor_si128(w, t);
}

HLQVR_AESNI void key_expand(aes128_key_view key, aes128_round_keys rk) {
  __m128i k = load(key.data());
  store(rk.data(), k);
  for (std::size_t r = 1; r <= aes128_rounds; ++r) {
    k = expand_step(k, aes_rcon[r]);
    store(rk.data() + (aes128_block_size * r), k);
  }
}

HLQVR_AESNI inline __m128i encrypt_rounds(const schedule& k, __m128i s) {
  s = _mm_xor_si128(s, k[0]);
  for (std::size_t r = 1; r < aes128_rounds; ++r) {
    s = _mm_aesenc_si128(s, k[r]);
  }
  return _mm_aesenclast_si128(s, k[aes128_rounds]);
}

HLQVR_AESNI inline __m128i decrypt_rounds(const schedule& d, __m128i s) {
  s = _mm_xor_si128(s, d[0]);
  for (std::size_t r = 1; r < aes128_rounds; ++r) {
    s = _mm_aesdec_si128(s, d[r]);
  }
  return _mm_aesdeclast_si128(s, d[aes128_rounds]);
}

HLQVR_AESNI void encrypt_block(aes128_round_keys_view rk, aes128_block block) {
  store(block.data(), encrypt_rounds(load_schedule(rk), load(block.data())));
}

HLQVR_AESNI void decrypt_block(aes128_round_keys_view rk, aes128_block block) {
  store(block.data(), decrypt_rounds(inverse_schedule(load_schedule(rk)), load(block.data())));
}

// CBC encryption is serial: each block waits for the one before. The chain
// XOR of the next block is folded into the last round's key, so between two
// blocks there is only AESENCLAST with key rk10 ^ rk0 ^ P[i+1], which yields
// C[i] ^ P[i+1] ^ rk0, the next block's input after its initial AddRoundKey.
// C[i] itself is recovered off the critical path.
HLQVR_AESNI void cbc_encrypt(aes128_round_keys_view rk, aes128_block chain,
                             std::span<std::uint8_t> data) {
  const std::size_t blocks = data.size() / aes128_block_size;
  if (blocks == 0) {
    return;
  }
  const schedule k = load_schedule(rk);
  const __m128i last_plus_first = _mm_xor_si128(k[aes128_rounds], k[0]);
  std::uint8_t* p = data.data();
  __m128i s = _mm_xor_si128(_mm_xor_si128(load(p), load(chain.data())), k[0]);
  for (std::size_t i = 1; i < blocks; ++i, p += aes128_block_size) {
    for (std::size_t r = 1; r < aes128_rounds; ++r) {
      s = _mm_aesenc_si128(s, k[r]);
    }
    const __m128i next_plain = load(p + aes128_block_size);
    const __m128i next_in = _mm_xor_si128(next_plain, k[0]);
    s = _mm_aesenclast_si128(s, _mm_xor_si128(last_plus_first, next_plain));
    store(p, _mm_xor_si128(s, next_in));  // C[i]
  }
  for (std::size_t r = 1; r < aes128_rounds; ++r) {
    s = _mm_aesenc_si128(s, k[r]);
  }
  s = _mm_aesenclast_si128(s, k[aes128_rounds]);
  store(p, s);
  store(chain.data(), s);
}

#if defined(__x86_64__)
constexpr std::size_t decrypt_lanes = 8;  // 16 XMM registers: 8 blocks in flight
#else
constexpr std::size_t decrypt_lanes = 4;  // 8 XMM registers on i386
#endif

// CBC decryption has no chain between block decryptions, so several blocks
// go through the rounds together and hide the AESDEC latency.
HLQVR_AESNI void cbc_decrypt(aes128_round_keys_view rk, aes128_block chain,
                             std::span<std::uint8_t> data) {
  const std::size_t blocks = data.size() / aes128_block_size;
  if (blocks == 0) {
    return;
  }
  const schedule d = inverse_schedule(load_schedule(rk));
  __m128i prev = load(chain.data());
  std::uint8_t* p = data.data();
  std::size_t i = 0;
  for (; i + decrypt_lanes <= blocks; i += decrypt_lanes, p += decrypt_lanes * aes128_block_size) {
    __m128i c[decrypt_lanes];
    __m128i s[decrypt_lanes];
    for (std::size_t j = 0; j < decrypt_lanes; ++j) {
      c[j] = load(p + (j * aes128_block_size));
      s[j] = _mm_xor_si128(c[j], d[0]);
    }
    for (std::size_t r = 1; r < aes128_rounds; ++r) {
      for (__m128i& lane : s) {
        lane = _mm_aesdec_si128(lane, d[r]);
      }
    }
    for (__m128i& lane : s) {
      lane = _mm_aesdeclast_si128(lane, d[aes128_rounds]);
    }
    store(p, _mm_xor_si128(s[0], prev));
    for (std::size_t j = 1; j < decrypt_lanes; ++j) {
      store(p + (j * aes128_block_size), _mm_xor_si128(s[j], c[j - 1]));
    }
    prev = c[decrypt_lanes - 1];
  }
  for (; i < blocks; ++i, p += aes128_block_size) {
    const __m128i c = load(p);
    store(p, _mm_xor_si128(decrypt_rounds(d, c), prev));
    prev = c;
  }
  store(chain.data(), prev);
}

const aes128_impl aesni_impl = {
    "aesni", key_expand, encrypt_block, decrypt_block, cbc_encrypt, cbc_decrypt,
};

}  // namespace

const aes128_impl* const aes128_aesni = &aesni_impl;

}  // namespace hlqvr

#else

namespace hlqvr {
const aes128_impl* const aes128_aesni = nullptr;
}  // namespace hlqvr

#endif
