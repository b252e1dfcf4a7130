// base64url coding with SSSE3, sixteen characters a step, and the scalar coder
// for the tail.
//
// Each function carries its own target attribute, so the file builds with the
// baseline flags of either x86 ABI and the code only runs once CPUID has said
// the instructions exist (see dispatch/code_paths.cpp).

#include "encoding/base64url.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "encoding/base64url_scalar.h"

#define HLQVR_SSSE3 __attribute__((target("ssse3")))

namespace hlqvr {
namespace {

// Twelve bytes at a time, after the vector method of Mula and Lemire: PSHUFB
// spreads each 3-byte group over a 32-bit lane as [b1 b0 b2 b1], so that the
// two 16-bit halves hold aaaaaabb bbbbcccc and bbbbcccc ccdddddd; two
// multiplies move a, b, c, d into the lane's four bytes; and a 16-entry
// PSHUFB table adds to each 6-bit value the offset of its alphabet range.
HLQVR_SSSE3 void encode_ssse3(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size();
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i mask_ac = _mm_set1_epi32(0x0fc0fc00);
  const __m128i shift_ac = _mm_set1_epi32(0x04000040);  // a >> 10, c >> 6 (high halves)
  const __m128i mask_bd = _mm_set1_epi32(0x003f03f0);
  const __m128i shift_bd = _mm_set1_epi32(0x01000010);  // b << 4, d << 8 (low halves)
  // Offset by range, indexed by the value reduced as below:
  //   0..25 -> 13: +'A'   26..51 -> 0: +'a'-26   52..61 -> 1..10: +'0'-52
  //   62 -> 11: '-'-62    63 -> 12: '_'-63
  const __m128i offsets =
      _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -17, 32, 65, 0, 0);
  std::size_t i = 0;
  // The load reads 16 bytes and uses 12, so it needs 16 still to come.
  for (; n - i >= 16; i += 12, out += 16) {
    const __m128i x =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
    const __m128i ac = _mm_mulhi_epu16(_mm_and_si128(x, mask_ac), shift_ac);
    const __m128i bd = _mm_mullo_epi16(_mm_and_si128(x, mask_bd), shift_bd);
    const __m128i values = _mm_or_si128(ac, bd);
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i text = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
  }
  base64url_scalar_steps::encode(bytes.subspan(i), out);
}

// Sixteen characters to twelve bytes at a step, as long as all are accepted.
// A character is refused when two PSHUFB lookups share a bit: one keyed by
// its high nibble (bit h - 2 for nibbles 2..7, bit 7 for every other), one by
// its low nibble (the high nibbles it is refused with, and bit 7). The offset
// that turns a character into its value depends on its high nibble, except
// for '/' and '_' (low nibble F), which share theirs with '-' and the
// capitals; so the offset table is keyed by the high nibble, plus 8 for low
// nibble F. Two multiply-adds then pack four 6-bit values into 24 bits per
// lane, and PSHUFB gathers each lane's three bytes in order. Four blocks go
// at a time with one test of their refusals; a text holding a refused
// character finishes block by block up to it. Returns how many characters it
// consumed. The 16-byte store writes 4 bytes past the 12 it produces, so a
// block goes only while 20 or more characters of the text remain: the output
// then has room for at least 15 more bytes.
struct ssse3_decoder {
  __m128i refused_with_high;
  __m128i refused_with_low;
  __m128i offset;
  __m128i pairs;
  __m128i quads;
  __m128i gather;
  __m128i nibble;  // the low-nibble mask, and low nibble F
  __m128i eight;
};

HLQVR_SSSE3 ssse3_decoder make_ssse3_decoder() {
  constexpr char all = static_cast<char>(0x80);
  return {
      // High nibble 2..7 -> bit 0..5; any other -> bit 7.
      _mm_setr_epi8(all, all, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, all, all, all, all, all, all, all,
                    all),
      // Low nibble -> bit 7 and the high nibbles it is accepted with cleared:
      //   0: 3 5 7   1-9: 3 4 5 6 7   A: 4 5 6 7   B C E: 4 6   D: 2 4 6   F: 2 4 5 6
      _mm_setr_epi8(static_cast<char>(0x95), static_cast<char>(0x81), static_cast<char>(0x81),
                    static_cast<char>(0x81), static_cast<char>(0x81), static_cast<char>(0x81),
                    static_cast<char>(0x81), static_cast<char>(0x81), static_cast<char>(0x81),
                    static_cast<char>(0x81), static_cast<char>(0x83), static_cast<char>(0xab),
                    static_cast<char>(0xab), static_cast<char>(0xaa), static_cast<char>(0xab),
                    static_cast<char>(0xa2)),
      // Offset by high nibble (0..7), and by high nibble + 8 for low nibble F:
      //   2: '-' -> 62   3: digits   4, 5: capitals   6, 7: small letters
      //   10: '/' -> 63  12: 'O'     13: '_' -> 63    14: 'o'
      _mm_setr_epi8(0, 0, 17, 4, -65, -65, -71, -71, 0, 0, 16, 0, -65, -32, -71, 0),
      _mm_set1_epi32(0x01400140),  // v0 * 64 + v1
      _mm_set1_epi32(0x00011000),  // w0 * 4096 + w1
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1),
      _mm_set1_epi8(0x0f),
      _mm_set1_epi8(8),
  };
}

// Nonzero lanes for refused characters; the values of accepted ones.
struct ssse3_block {
  __m128i refused;
  __m128i values;
};

HLQVR_SSSE3 __attribute__((always_inline)) inline ssse3_block ssse3_lookup(const ssse3_decoder& d,
                                                                           const char* at) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), d.nibble);
  const __m128i low = _mm_and_si128(x, d.nibble);
  const __m128i refused = _mm_and_si128(_mm_shuffle_epi8(d.refused_with_high, high),
                                        _mm_shuffle_epi8(d.refused_with_low, low));
  const __m128i key = _mm_or_si128(high, _mm_and_si128(_mm_cmpeq_epi8(low, d.nibble), d.eight));
  return {refused, _mm_add_epi8(x, _mm_shuffle_epi8(d.offset, key))};
}

HLQVR_SSSE3 __attribute__((always_inline)) inline void ssse3_store(const ssse3_decoder& d,
                                                                   __m128i values,
                                                                   std::uint8_t* out) {
  const __m128i packed = _mm_madd_epi16(_mm_maddubs_epi16(values, d.pairs), d.quads);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(packed, d.gather));
}

HLQVR_SSSE3 bool all_accepted(__m128i refused) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(refused, _mm_setzero_si128())) == 0xffff;
}

HLQVR_SSSE3 std::size_t decode_blocks_ssse3(std::string_view text, std::uint8_t* out) {
  const ssse3_decoder d = make_ssse3_decoder();
  std::size_t i = 0;
  for (; text.size() - i >= 64 + 4; i += 64, out += 48) {
    const ssse3_block b0 = ssse3_lookup(d, text.data() + i);
    const ssse3_block b1 = ssse3_lookup(d, text.data() + i + 16);
    const ssse3_block b2 = ssse3_lookup(d, text.data() + i + 32);
    const ssse3_block b3 = ssse3_lookup(d, text.data() + i + 48);
    if (!all_accepted(_mm_or_si128(_mm_or_si128(b0.refused, b1.refused),
                                   _mm_or_si128(b2.refused, b3.refused)))) {
      break;
    }
    ssse3_store(d, b0.values, out);
    ssse3_store(d, b1.values, out + 12);
    ssse3_store(d, b2.values, out + 24);
    ssse3_store(d, b3.values, out + 36);
  }
  for (; text.size() - i >= 16 + 4; i += 16, out += 12) {
    const ssse3_block b = ssse3_lookup(d, text.data() + i);
    if (!all_accepted(b.refused)) {
      break;
    }
    ssse3_store(d, b.values, out);
  }
  return i;
}

std::size_t decode_ssse3(std::string_view text, std::uint8_t* out) {
  return base64url_scalar_steps::decode_from(text, decode_blocks_ssse3(text, out), out);
}

constexpr base64url_impl ssse3_impl = {"ssse3", encode_ssse3, decode_ssse3};

}  // namespace

const base64url_impl* const base64url_ssse3 = &ssse3_impl;

}  // namespace hlqvr

#else

namespace hlqvr {
const base64url_impl* const base64url_ssse3 = nullptr;
}  // namespace hlqvr

#endif
