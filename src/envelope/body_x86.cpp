// The one-pass body decoder on AVX-512 VBMI and VAES: base64url decoding,
// CBC decryption and the ASCII note, 256 characters a step.

#include "envelope/body_x86.h"

#if defined(__x86_64__) || defined(__i386__)

#include <array>

#include "crypto/aes128_aesni.h"
#include "encoding/base64url_tables.h"

#define HLQVR_AVX512_VAES __attribute__((target("avx512f,avx512bw,avx512vbmi,vaes,aes,ssse3")))

namespace hlqvr {
namespace {

using byte_table = std::array<std::uint8_t, 64>;

// The decoder's value of each character 00..7F, 0x80 for one it refuses:
// VPERMI2B looks a character up by its low seven bits, so a character from
// 0x80 up is refused by its own high bit.
constexpr std::array<byte_table, 2> char_values = [] {
  std::array<byte_table, 2> t{};
  for (std::size_t c = 0; c < 128; ++c) {
    const std::uint8_t v = base64url_decode_table[c];
    t[c / 64][c % 64] = v == base64url_invalid ? 0x80 : v;
  }
  return t;
}();

// After packing, packed register q of a group holds its decoded bytes
// 48q..48q+47, three to a 32-bit lane with the first in the lane's
// byte 2. Cipher register j takes decoded bytes 64j..64j+63: those of packed
// register j from its 16j-th on, then the first ones of packed register j + 1
// (bit 6 of a VPERMT2B index picks the second source).
constexpr std::array<byte_table, 3> gather_indices = [] {
  std::array<byte_table, 3> t{};
  for (std::size_t j = 0; j < 3; ++j) {
    for (std::size_t i = 0; i < 64; ++i) {
      const std::size_t p = (64 * j) + i;  // position in the group's 192 bytes
      const std::size_t in = p % 48;       // position in its register's 48
      const std::size_t second = p / 48 == j ? 0 : 64;
      t[j][i] = static_cast<std::uint8_t>(second + (4 * (in / 3)) + 2 - (in % 3));
    }
  }
  return t;
}();

HLQVR_AVX512_VAES inline __m512i load_table(const byte_table& t) {
  return _mm512_loadu_si512(t.data());
}

// The unmasked forms of these three (and of the 32-bit shifts in pack) take
// their unused source from _mm512_undefined_epi32, which GCC 12 then warns of
// as uninitialized; the zero-masked forms with every lane kept are the same
// instructions.
HLQVR_AVX512_VAES inline __m512i broadcast_block(__m128i block) {
  return _mm512_maskz_broadcast_i32x4(0xffff, block);
}

// Blocks 3 of `earlier` and 0..2 of `later`.
HLQVR_AVX512_VAES inline __m512i blocks_before(__m512i later, __m512i earlier) {
  return _mm512_maskz_alignr_epi64(0xff, later, earlier, 6);
}

// Block 3.
HLQVR_AVX512_VAES inline __m128i last_block(__m512i blocks) {
  return _mm512_maskz_extracti32x4_epi32(0xf, blocks, 3);
}

// Packs each 32-bit lane's four 6-bit values v0..v3 (bytes 0..3) into
// d = v0 << 18 | v1 << 12 | v2 << 6 | v3: pairs into 16-bit w = v0 << 6 | v1,
// then d = w0 << 12 | w1. Shifts and bitwise selects only: the multiply-adds
// that would do this in two steps are, on 512-bit registers, what makes the
// core lower its clock, and a short body then pays more for that change than
// it saves (the host's own work around the call runs slower too).
HLQVR_AVX512_VAES inline __m512i pack(__m512i v, __m512i pair_bits, __m512i quad_bits) {
  constexpr int select_or = 0xec;  // (a & c) | b
  const __m512i w = _mm512_ternarylogic_epi32(_mm512_slli_epi16(v, 6), _mm512_srli_epi16(v, 8),
                                              pair_bits, select_or);
  return _mm512_ternarylogic_epi32(_mm512_maskz_slli_epi32(0xffff, w, 12),
                                   _mm512_maskz_srli_epi32(0xffff, w, 16), quad_bits, select_or);
}

}  // namespace

HLQVR_AVX512_VAES body_x86_result decode_decrypt_x86(std::string_view text, std::uint8_t* out,
                                                     aes128_round_keys_view round_keys,
                                                     aes128_block chain) {
  if (text.size() < body_x86_group_chars) {
    return {0, true};  // not even the setup below
  }
  const __m512i values_low = load_table(char_values[0]);
  const __m512i values_high = load_table(char_values[1]);
  const __m512i pair_bits = _mm512_set1_epi16(0x0fc0);      // v0 in w's bits 6..11
  const __m512i quad_bits = _mm512_set1_epi32(0x00fff000);  // w0 in d's bits 12..23
  const __m512i high_bit = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i gather[3] = {load_table(gather_indices[0]), load_table(gather_indices[1]),
                             load_table(gather_indices[2])};
  const aesni::schedule d = aesni::inverse_schedule(aesni::load_schedule(round_keys));
  __m512i k[aes128_rounds + 1];
  for (std::size_t r = 0; r <= aes128_rounds; ++r) {
    k[r] = broadcast_block(d[r]);
  }
  // The cipher block before the group's first, in the last 16 bytes.
  __m512i before = broadcast_block(aesni::load(chain.data()));
  __m512i any_high = _mm512_setzero_si512();  // OR of every byte written
  __m512i least = _mm512_set1_epi8(1);        // unsigned minimum of them, and 1

  std::size_t i = 0;
  for (; text.size() - i >= body_x86_group_chars;
       i += body_x86_group_chars, out += body_x86_group_bytes) {
    __m512i packed[4];
    __m512i refused = _mm512_setzero_si512();
    for (std::size_t q = 0; q < 4; ++q) {
      const __m512i x = _mm512_loadu_si512(text.data() + i + (64 * q));
      const __m512i v = _mm512_permutex2var_epi8(values_low, x, values_high);
      refused = _mm512_ternarylogic_epi32(refused, x, v, 0xfe);  // a | b | c
      packed[q] = pack(v, pair_bits, quad_bits);
    }
    if (_mm512_test_epi8_mask(refused, high_bit) != 0) {
      break;
    }
    __m512i c[3];
    __m512i s[3];
    for (std::size_t j = 0; j < 3; ++j) {
      c[j] = _mm512_permutex2var_epi8(packed[j], gather[j], packed[j + 1]);
      s[j] = _mm512_xor_si512(c[j], k[0]);
    }
    for (std::size_t r = 1; r < aes128_rounds; ++r) {
      for (__m512i& lane : s) {
        lane = _mm512_aesdec_epi128(lane, k[r]);
      }
    }
    for (std::size_t j = 0; j < 3; ++j) {
      const __m512i chained = blocks_before(c[j], j == 0 ? before : c[j - 1]);
      const __m512i plain =
          _mm512_xor_si512(_mm512_aesdeclast_epi128(s[j], k[aes128_rounds]), chained);
      _mm512_storeu_si512(out + (64 * j), plain);
      any_high = _mm512_or_si512(any_high, plain);
      least = _mm512_min_epu8(least, plain);
    }
    before = c[2];
  }
  aesni::store(chain.data(), last_block(before));
  const bool ascii = _mm512_test_epi8_mask(any_high, high_bit) == 0 &&
                     _mm512_test_epi8_mask(least, least) == ~__mmask64{0};
  return {i, ascii};
}

}  // namespace hlqvr

#else

namespace hlqvr {

body_x86_result decode_decrypt_x86(std::string_view, std::uint8_t*, aes128_round_keys_view,
                                   aes128_block) {
  return {0, false};
}

}  // namespace hlqvr

#endif
