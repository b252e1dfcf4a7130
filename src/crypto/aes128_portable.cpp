// Portable AES-128, in the vocabulary of FIPS-197: a 16-byte state laid out as
// the standard lays its input (byte i is row i % 4, column i / 4) and the
// step functions of sections 5.1 to 5.3 on it. Decryption is the direct
// inverse cipher of section 5.3, so both directions share one key schedule;
// its rounds fold the first factor of InvMixColumns into InvSubBytes (below).

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "crypto/aes128.h"
#include "crypto/aes128_tables.h"

namespace hlqvr {
namespace {

using state_t = std::array<std::uint8_t, aes128_block_size>;

void add_round_key(state_t& s, aes128_round_keys_view rk, std::size_t round) {
  for (std::size_t i = 0; i < aes128_block_size; ++i) {
    s[i] ^= rk[(aes128_block_size * round) + i];
  }
}

void sub_bytes(state_t& s) {
  for (auto& b : s) {
    b = aes_sbox[b];
  }
}

void inv_sub_bytes(state_t& s) {
  for (auto& b : s) {
    b = aes_inv_sbox[b];
  }
}

// Row r is rotated left by r columns. Byte (row, col) sits at 4 * col + row.
void shift_rows(state_t& s) {
  const state_t t = s;
  for (std::size_t row = 1; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) {
      s[(4 * col) + row] = t[(4 * ((col + row) % 4)) + row];
    }
  }
}

void inv_shift_rows(state_t& s) {
  const state_t t = s;
  for (std::size_t row = 1; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) {
      s[(4 * ((col + row) % 4)) + row] = t[(4 * col) + row];
    }
  }
}

// xtime on each of the four bytes of a word at once.
constexpr std::uint32_t xtime_bytes(std::uint32_t w) {
  return ((w & 0x7f7f7f7fU) << 1U) ^ (((w >> 7U) & 0x01010101U) * 0x1bU);
}

// Multiplication by x^2 on each of the four bytes of a word at once: the two
// bits shifted out of a byte come back reduced, bit 6 as x^8 = 1b and bit 7
// as x^9 = 36.
constexpr std::uint32_t times_x2_bytes(std::uint32_t w) {
  return ((w & 0x3f3f3f3fU) << 2U) ^ (((w >> 6U) & 0x01010101U) * 0x1bU) ^
         (((w >> 7U) & 0x01010101U) * 0x36U);
}

// A column as one word, a0..a3 in memory order, and back.
using column = std::array<std::uint8_t, 4>;

constexpr std::uint32_t load_column(const state_t& s, std::size_t c) {
  return std::bit_cast<std::uint32_t>(column{s[c], s[c + 1], s[c + 2], s[c + 3]});
}

constexpr void store_column(state_t& s, std::size_t c, std::uint32_t w) {
  const auto a = std::bit_cast<column>(w);
  std::copy(a.begin(), a.end(), s.begin() + static_cast<std::ptrdiff_t>(c));
}

// The column with each row's byte replaced by the next row's: a1 a2 a3 a0.
constexpr std::uint32_t next_rows(std::uint32_t w) {
  return std::endian::native == std::endian::little ? std::rotr(w, 8) : std::rotl(w, 8);
}

// Row i of MixColumns is 2a(i) + 3a(i+1) + a(i+2) + a(i+3)
// = 2(a(i) + a(i+1)) + a(i+1) + a(i+2) + a(i+3), all four rows at once.
constexpr std::uint32_t mix_column(std::uint32_t w) {
  const std::uint32_t w1 = next_rows(w);
  const std::uint32_t w2 = std::rotl(w, 16);
  return xtime_bytes(w ^ w1) ^ w1 ^ w2 ^ next_rows(w2);
}

constexpr void mix_columns(state_t& s) {
  for (std::size_t c = 0; c < 16; c += 4) {
    store_column(s, c, mix_column(load_column(s, c)));
  }
}

// InvMixColumns with a fixed number of doublings: its matrix, with rows
// {0e 0b 0d 09} round the column, is MixColumns' {02 03 01 01} times
// P = {05 00 04 00} (Daemen and Rijmen, The Design of Rijndael, 4.1.3). So each
// column first gains 4(a0 + a2) in rows 0 and 2 and 4(a1 + a3) in rows 1 and
// 3, and then goes through MixColumns. Rotating a column by two bytes lines
// a2, a3, a0, a1 up under a0..a3, whichever the byte order.
constexpr std::uint32_t p_column(std::uint32_t w) {
  return w ^ times_x2_bytes(w ^ std::rotl(w, 16));
}

constexpr void p_columns(state_t& s) {
  for (std::size_t c = 0; c < 16; c += 4) {
    store_column(s, c, p_column(load_column(s, c)));
  }
}

constexpr void inv_mix_columns(state_t& s) {
  p_columns(s);
  mix_columns(s);
}

// The column rotated so that each byte moves k rows on (row i to row i + k).
constexpr std::uint32_t rows_on(std::uint32_t w, unsigned k) {
  for (; k != 0; --k) {
    w = std::endian::native == std::endian::little ? std::rotl(w, 8) : std::rotr(w, 8);
  }
  return w;
}

// Decryption rounds 1 to 9 end in AddRoundKey and InvMixColumns, and
// InvMixColumns(s + k) = MixColumns(P(s) + P(k)) as P is linear. The round
// keys go through P once per call. P(s) comes with InvSubBytes: P of a column
// whose only byte is b, in row 0, holds 5b in row 0 and 4b in row 2, and the
// other rows are the same word moved on by their row. So a table of that word
// for b = InvS[x] gives InvSubBytes and P together, at the cost of a rotation
// per byte and no more arithmetic.
inline constexpr std::array<std::uint32_t, 256> inv_sub_p = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t x = 0; x < 256; ++x) {
    t[x] = p_column(std::bit_cast<std::uint32_t>(column{aes_inv_sbox[x], 0, 0, 0}));
  }
  return t;
}();

// InvSubBytes, then P on every column.
constexpr void inv_sub_bytes_then_p(state_t& s) {
  for (std::size_t c = 0; c < 16; c += 4) {
    std::uint32_t w = 0;
    for (unsigned row = 0; row < 4; ++row) {
      w ^= rows_on(inv_sub_p[s[c + row]], row);
    }
    store_column(s, c, w);
  }
}

// Both column mixes are linear over GF(2): agreeing with its matrix (rows
// {02 03 01 01} and {0e 0b 0d 09} round the column) on the 32 columns with one
// bit set, the word forms above agree on every column.
constexpr bool mixes_match(void (*mix)(state_t&), std::array<std::uint8_t, 4> m) {
  for (std::size_t row = 0; row < 4; ++row) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      state_t s{};
      s[row] = static_cast<std::uint8_t>(1U << bit);
      const std::array<std::uint8_t, 4> a{s[0], s[1], s[2], s[3]};
      mix(s);
      for (std::size_t r = 0; r < 4; ++r) {
        std::uint8_t want = 0;
        for (std::size_t c = 0; c < 4; ++c) {
          want ^= gf_mul(a[c], m[(c + 4 - r) % 4]);
        }
        if (s[r] != want) {
          return false;
        }
      }
    }
  }
  return true;
}
static_assert(mixes_match(mix_columns, {2, 3, 1, 1}));
static_assert(mixes_match(inv_mix_columns, {14, 11, 13, 9}));

// The table form of InvSubBytes then P against the two steps on their own,
// on every byte value, in row c of column c.
constexpr bool inv_sub_p_matches() {
  for (std::size_t x = 0; x < 256; ++x) {
    state_t a{};
    for (std::size_t c = 0; c < 4; ++c) {
      a[(4 * c) + c] = static_cast<std::uint8_t>(x);
    }
    state_t b = a;
    inv_sub_bytes_then_p(a);
    for (auto& byte : b) {
      byte = aes_inv_sbox[byte];
    }
    p_columns(b);
    if (a != b) {
      return false;
    }
  }
  return true;
}
static_assert(inv_sub_p_matches());

void xor_block(std::uint8_t* dst, const std::uint8_t* src) {
  for (std::size_t i = 0; i < aes128_block_size; ++i) {
    dst[i] ^= src[i];
  }
}

// FIPS-197 section 5.2 for Nk = 4: w[i] = w[i-4] ^ t, where t = w[i-1], passed
// through RotWord, SubWord and Rcon when i is a multiple of 4.
void key_expand(aes128_key_view key, aes128_round_keys rk) {
  std::copy(key.begin(), key.end(), rk.begin());
  for (std::size_t i = 4; i < 4 * (aes128_rounds + 1); ++i) {
    std::array<std::uint8_t, 4> t{rk[(4 * i) - 4], rk[(4 * i) - 3], rk[(4 * i) - 2],
                                  rk[(4 * i) - 1]};
    if (i % 4 == 0) {
      t = {static_cast<std::uint8_t>(aes_sbox[t[1]] ^ aes_rcon[i / 4]), aes_sbox[t[2]],
           aes_sbox[t[3]], aes_sbox[t[0]]};
    }
    for (std::size_t j = 0; j < 4; ++j) {
      rk[(4 * i) + j] = rk[(4 * (i - 4)) + j] ^ t[j];
    }
  }
}

void encrypt_block(aes128_round_keys_view rk, aes128_block block) {
  state_t s;
  std::copy(block.begin(), block.end(), s.begin());
  add_round_key(s, rk, 0);
  for (std::size_t round = 1; round < aes128_rounds; ++round) {
    sub_bytes(s);
    shift_rows(s);
    mix_columns(s);
    add_round_key(s, rk, round);
  }
  sub_bytes(s);
  shift_rows(s);
  add_round_key(s, rk, aes128_rounds);
  std::copy(s.begin(), s.end(), block.begin());
}

using round_keys_t = std::array<std::uint8_t, aes128_round_keys_size>;

// The schedule the folded decryption rounds take: rounds 1 to 9 through P.
round_keys_t p_round_keys(aes128_round_keys_view rk) {
  round_keys_t pk;
  std::copy(rk.begin(), rk.end(), pk.begin());
  for (std::size_t round = 1; round < aes128_rounds; ++round) {
    state_t k;
    std::copy_n(rk.begin() + static_cast<std::ptrdiff_t>(aes128_block_size * round),
                aes128_block_size, k.begin());
    p_columns(k);
    std::copy(k.begin(), k.end(),
              pk.begin() + static_cast<std::ptrdiff_t>(aes128_block_size * round));
  }
  return pk;
}

// Each step on each of several states in turn: independent blocks side by
// side give the processor two streams of lookups to overlap.
template <std::size_t N, typename Step>
constexpr void each(std::array<state_t, N>& states, Step step) {
  for (auto& s : states) {
    step(s);
  }
}

// The inverse cipher with its rounds' InvSubBytes, AddRoundKey and
// InvMixColumns taken as InvSubBytes then P, AddRoundKey of the key through P,
// and MixColumns, on N blocks at once.
template <std::size_t N>
std::array<state_t, N> decrypt_states(const round_keys_t& pk, std::array<state_t, N> s) {
  const auto add_key = [&pk](std::size_t round) {
    return [&pk, round](state_t& x) { add_round_key(x, pk, round); };
  };
  each(s, add_key(aes128_rounds));
  for (std::size_t round = aes128_rounds - 1; round >= 1; --round) {
    each(s, inv_shift_rows);
    each(s, inv_sub_bytes_then_p);
    each(s, add_key(round));
    each(s, mix_columns);
  }
  each(s, inv_shift_rows);
  each(s, inv_sub_bytes);
  each(s, add_key(0));
  return s;
}

void decrypt_block(aes128_round_keys_view rk, aes128_block block) {
  std::array<state_t, 1> s{};
  std::copy(block.begin(), block.end(), s[0].begin());
  s = decrypt_states(p_round_keys(rk), s);
  std::copy(s[0].begin(), s[0].end(), block.begin());
}

void cbc_encrypt(aes128_round_keys_view rk, aes128_block chain, std::span<std::uint8_t> data) {
  const std::size_t whole = data.size() - (data.size() % aes128_block_size);
  const std::uint8_t* prev = chain.data();
  for (std::size_t off = 0; off < whole; off += aes128_block_size) {
    const aes128_block block = data.subspan(off).first<aes128_block_size>();
    xor_block(block.data(), prev);
    encrypt_block(rk, block);
    prev = block.data();
  }
  if (whole != 0) {
    std::memcpy(chain.data(), prev, aes128_block_size);
  }
}

// N blocks of CBC decryption at `data`, prev holding the cipher block before
// them, and afterwards their last.
template <std::size_t N>
void cbc_decrypt_blocks(const round_keys_t& pk, state_t& prev, std::uint8_t* data) {
  std::array<state_t, N> cipher{};
  for (std::size_t b = 0; b < N; ++b) {
    std::copy_n(data + (aes128_block_size * b), aes128_block_size, cipher[b].begin());
  }
  const std::array<state_t, N> plain = decrypt_states(pk, cipher);
  for (std::size_t b = 0; b < N; ++b) {
    const state_t& before = b == 0 ? prev : cipher[b - 1];
    for (std::size_t i = 0; i < aes128_block_size; ++i) {
      data[(aes128_block_size * b) + i] = plain[b][i] ^ before[i];
    }
  }
  prev = cipher[N - 1];
}

// Blocks are taken two at a time while two remain: no block's decryption waits
// on another's, only the XOR with the cipher block before it.
void cbc_decrypt(aes128_round_keys_view rk, aes128_block chain, std::span<std::uint8_t> data) {
  constexpr std::size_t pair = 2 * aes128_block_size;
  const std::size_t whole = data.size() - (data.size() % aes128_block_size);
  if (whole == 0) {
    return;
  }
  const round_keys_t pk = p_round_keys(rk);
  state_t prev;
  std::copy(chain.begin(), chain.end(), prev.begin());
  std::size_t off = 0;
  for (; whole - off >= pair; off += pair) {
    cbc_decrypt_blocks<2>(pk, prev, data.data() + off);
  }
  if (off < whole) {
    cbc_decrypt_blocks<1>(pk, prev, data.data() + off);
  }
  std::copy(prev.begin(), prev.end(), chain.begin());
}

}  // namespace

const aes128_impl aes128_portable = {
    "portable", key_expand, encrypt_block, decrypt_block, cbc_encrypt, cbc_decrypt,
};

}  // namespace hlqvr
