// FIPS-197's inverse cipher as section 5.3 writes it, step by step on the
// state, with the inverse S-box built from its definition (the inverse in
// GF(2^8), then the affine transformation): the plain form the library's
// folded, table-driven inverse cipher is checked against. Slow, and only for
// tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace hlqvr::test {

using aes_state = std::array<std::uint8_t, 16>;  // column by column, as the input block

constexpr std::uint8_t reference_gf_mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if ((b & 1U) != 0) {
      p = static_cast<std::uint8_t>(p ^ a);
    }
    const bool carry = (a & 0x80U) != 0;
    a = static_cast<std::uint8_t>(a << 1U);
    if (carry) {
      a = static_cast<std::uint8_t>(a ^ 0x1bU);
    }
    b = static_cast<std::uint8_t>(b >> 1U);
  }
  return p;
}

// Section 5.1.1: S(x) is the affine transformation of x's inverse in
// GF(2^8) (x^254; 0 stays 0); inverted here into InvSubBytes' table.
inline const std::array<std::uint8_t, 256>& reference_inverse_sbox() {
  static const std::array<std::uint8_t, 256> inv = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned x = 0; x < 256; ++x) {
      std::uint8_t power = 1;  // x^254 = x^(2+4+...+128)
      std::uint8_t square = static_cast<std::uint8_t>(x);
      for (int i = 1; i < 8; ++i) {
        square = reference_gf_mul(square, square);
        power = reference_gf_mul(power, square);
      }
      const unsigned b = x == 0 ? 0U : power;
      unsigned s = 0;
      for (unsigned i = 0; i < 8; ++i) {
        const unsigned bit = ((b >> i) ^ (b >> ((i + 4) % 8)) ^ (b >> ((i + 5) % 8)) ^
                              (b >> ((i + 6) % 8)) ^ (b >> ((i + 7) % 8)) ^ (0x63U >> i)) &
                             1U;
        s |= bit << i;
      }
      t[s] = static_cast<std::uint8_t>(x);
    }
    return t;
  }();
  return inv;
}

inline void add_round_key(aes_state& s, std::span<const std::uint8_t> round_key) {
  for (std::size_t i = 0; i < 16; ++i) {
    s[i] = static_cast<std::uint8_t>(s[i] ^ round_key[i]);
  }
}

// Row r moves r columns to the right.
inline void inv_shift_rows(aes_state& s) {
  const aes_state t = s;
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      s[(4 * ((c + r) % 4)) + r] = t[(4 * c) + r];
    }
  }
}

inline void inv_sub_bytes(aes_state& s) {
  for (std::uint8_t& b : s) {
    b = reference_inverse_sbox()[b];
  }
}

// Each column times {0b}x^3 + {0d}x^2 + {09}x + {0e}.
inline void inv_mix_columns(aes_state& s) {
  for (std::size_t c = 0; c < 4; ++c) {
    const std::uint8_t* a = &s[4 * c];
    std::array<std::uint8_t, 4> out{};
    for (std::size_t r = 0; r < 4; ++r) {
      out[r] = static_cast<std::uint8_t>(
          reference_gf_mul(a[r], 0x0e) ^ reference_gf_mul(a[(r + 1) % 4], 0x0b) ^
          reference_gf_mul(a[(r + 2) % 4], 0x0d) ^ reference_gf_mul(a[(r + 3) % 4], 0x09));
    }
    std::copy(out.begin(), out.end(), &s[4 * c]);
  }
}

// Section 5.3, Figure 12: InvCipher with the 176 bytes of round keys.
inline aes_state reference_inverse_cipher(std::span<const std::uint8_t, 176> w, aes_state s) {
  constexpr std::size_t nr = 10;
  add_round_key(s, w.subspan(16 * nr, 16));
  for (std::size_t round = nr - 1; round >= 1; --round) {
    inv_shift_rows(s);
    inv_sub_bytes(s);
    add_round_key(s, w.subspan(16 * round, 16));
    inv_mix_columns(s);
  }
  inv_shift_rows(s);
  inv_sub_bytes(s);
  add_round_key(s, w.subspan(0, 16));
  return s;
}

}  // namespace hlqvr::test
