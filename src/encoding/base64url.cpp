// base64url coding: the scalar coder (pair tables and group tables), and the
// SSSE3 one, sixteen characters a step.

#include "encoding/base64url.h"

#include <bit>
#include <cstring>

#include "encoding/base64url_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace hlqvr {
namespace {

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

bool accepted(char c) {
  return base64url_decode_table[static_cast<std::uint8_t>(c)] != base64url_invalid;
}

#if defined(__SSE2__)
// Lanes whose byte lies in [lo, hi]. Signed compares: bytes from 0x80 up are
// negative and fall outside every range below.
__m128i in_range(__m128i x, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
}
#endif

// k: how many bytes from the start of text[0..len) the decoder accepts.
std::size_t accepted_run(const char* text, std::size_t len) {
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; len - k >= 16; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
    __m128i ok = _mm_or_si128(in_range(x, 'A', 'Z'), in_range(x, 'a', 'z'));
    ok = _mm_or_si128(ok, in_range(x, '0', '9'));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(x, _mm_set1_epi8('-')));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(x, _mm_set1_epi8('/')));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(ok));
    if (mask != 0xffffU) {
      return k + static_cast<std::size_t>(std::countr_one(mask));
    }
  }
#endif
  while (k < len && accepted(text[k])) {
    ++k;
  }
  return k;
}

// Decodes the run of accepted characters from character i on, i being a
// multiple of 4 whose 3i / 4 bytes are already at start; writes the rest and
// a NUL and returns the count of all bytes from start.
std::size_t decode_from(std::string_view text, std::size_t i, std::uint8_t* const start) {
  const auto& g = base64url_group_tables;
  std::uint8_t* out = start + ((i / 4) * 3);
  const std::size_t k = i + accepted_run(text.data() + i, text.size() - i);
  for (; k - i >= 4; i += 4, out += 3) {
    const std::uint32_t v = g[0][byte_at(text, i)] | g[1][byte_at(text, i + 1)] |
                            g[2][byte_at(text, i + 2)] | g[3][byte_at(text, i + 3)];
    if constexpr (std::endian::native == std::endian::little) {
      // One 4-byte store; its last byte is overwritten by the next group or
      // the NUL. It stays within the bound: 3 * (i / 4) + 4 <= floor(3k / 4) + 1.
      const std::uint32_t be = __builtin_bswap32(v << 8U);
      std::memcpy(out, &be, sizeof be);
    } else {
      out[0] = static_cast<std::uint8_t>(v >> 16U);
      out[1] = static_cast<std::uint8_t>(v >> 8U);
      out[2] = static_cast<std::uint8_t>(v);
    }
  }
  // Three characters carry two whole bytes, two carry one; a single leftover
  // carries none and is dropped, as are the unused low bits.
  if (k - i >= 2) {
    std::uint32_t v = g[0][byte_at(text, i)] | g[1][byte_at(text, i + 1)];
    *out++ = static_cast<std::uint8_t>(v >> 16U);
    if (k - i == 3) {
      v |= g[2][byte_at(text, i + 2)];
      *out++ = static_cast<std::uint8_t>(v >> 8U);
    }
  }
  *out = 0;
  return static_cast<std::size_t>(out - start);
}

void encode_scalar(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size();
  const auto& pair = base64url_pair_table;
  std::size_t i = 0;
  // Three bytes, 24 bits, are two 12-bit halves of two characters each.
  for (; n - i >= 3; i += 3, out += 4) {
    const std::uint32_t x =
        (std::uint32_t{in[i]} << 16U) | (std::uint32_t{in[i + 1]} << 8U) | std::uint32_t{in[i + 2]};
    const auto& hi = pair[x >> 12U];
    const auto& lo = pair[x & 0xfffU];
    out[0] = hi[0];
    out[1] = hi[1];
    out[2] = lo[0];
    out[3] = lo[1];
  }
  // One byte left gives two characters, two bytes three; missing bits are zero.
  if (n - i == 1) {
    const auto& hi = pair[std::uint32_t{in[i]} << 4U];
    *out++ = hi[0];
    *out++ = hi[1];
  } else if (n - i == 2) {
    const std::uint32_t x = (std::uint32_t{in[i]} << 10U) | (std::uint32_t{in[i + 1]} << 2U);
    *out++ = base64url_alphabet[x >> 12U];
    *out++ = base64url_alphabet[(x >> 6U) & 63U];
    *out++ = base64url_alphabet[x & 63U];
  }
  *out = '\0';
}

std::size_t decode_scalar(std::string_view text, std::uint8_t* out) {
  return decode_from(text, 0, out);
}

#if defined(__x86_64__) || defined(__i386__)

// Twelve bytes at a time, after the vector method of Mula and Lemire: PSHUFB
// spreads each 3-byte group over a 32-bit lane as [b1 b0 b2 b1], so that the
// two 16-bit halves hold aaaaaabb bbbbcccc and bbbbcccc ccdddddd; two
// multiplies move a, b, c, d into the lane's four bytes; and a 16-entry
// PSHUFB table adds to each 6-bit value the offset of its alphabet range.
__attribute__((target("ssse3"))) void encode_ssse3(std::span<const std::uint8_t> bytes, char* out) {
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
  encode_scalar(bytes.subspan(i), out);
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

__attribute__((target("ssse3"))) ssse3_decoder make_ssse3_decoder() {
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

__attribute__((target("ssse3"), always_inline)) inline ssse3_block ssse3_lookup(
    const ssse3_decoder& d, const char* at) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), d.nibble);
  const __m128i low = _mm_and_si128(x, d.nibble);
  const __m128i refused = _mm_and_si128(_mm_shuffle_epi8(d.refused_with_high, high),
                                        _mm_shuffle_epi8(d.refused_with_low, low));
  const __m128i key = _mm_or_si128(high, _mm_and_si128(_mm_cmpeq_epi8(low, d.nibble), d.eight));
  return {refused, _mm_add_epi8(x, _mm_shuffle_epi8(d.offset, key))};
}

__attribute__((target("ssse3"), always_inline)) inline void ssse3_store(const ssse3_decoder& d,
                                                                        __m128i values,
                                                                        std::uint8_t* out) {
  const __m128i packed = _mm_madd_epi16(_mm_maddubs_epi16(values, d.pairs), d.quads);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(packed, d.gather));
}

__attribute__((target("ssse3"))) bool all_accepted(__m128i refused) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(refused, _mm_setzero_si128())) == 0xffff;
}

__attribute__((target("ssse3"))) std::size_t decode_blocks_ssse3(std::string_view text,
                                                                 std::uint8_t* out) {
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
  return decode_from(text, decode_blocks_ssse3(text, out), out);
}

constexpr base64url_impl ssse3_impl = {"ssse3", encode_ssse3, decode_ssse3};

#endif

}  // namespace

const base64url_impl base64url_scalar = {"scalar", encode_scalar, decode_scalar};

#if defined(__x86_64__) || defined(__i386__)
const base64url_impl* const base64url_ssse3 = &ssse3_impl;
#else
const base64url_impl* const base64url_ssse3 = nullptr;
#endif

}  // namespace hlqvr
