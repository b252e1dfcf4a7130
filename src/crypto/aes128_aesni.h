// The AES-NI round keys in registers, for the AES-NI path and for readers
// that decrypt straight out of their own registers.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "crypto/aes128.h"

#define HLQVR_AESNI __attribute__((target("aes,ssse3")))

namespace hlqvr::aesni {

// Plain arrays: std::array<__m128i> would drop the type's alignment attribute.
struct schedule {
  __m128i k[aes128_rounds + 1]{};  // NOLINT(misc-non-private-member-variables-in-classes)
  __m128i operator[](std::size_t r) const { return k[r]; }
  __m128i& operator[](std::size_t r) { return k[r]; }
};

HLQVR_AESNI inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

HLQVR_AESNI inline void store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

HLQVR_AESNI inline schedule load_schedule(aes128_round_keys_view rk) {
  schedule k{};
  for (std::size_t r = 0; r <= aes128_rounds; ++r) {
    k[r] = load(rk.data() + (aes128_block_size * r));
  }
  return k;
}

// Round keys for the equivalent inverse cipher that AESDEC implements:
// InvMixColumns applied to round keys 1..9, in decryption order.
HLQVR_AESNI inline schedule inverse_schedule(const schedule& k) {
  schedule d{};
  d[0] = k[aes128_rounds];
  for (std::size_t r = 1; r < aes128_rounds; ++r) {
    d[r] = _mm_aesimc_si128(k[aes128_rounds - r]);
  }
  d[aes128_rounds] = k[0];
  return d;
}

}  // namespace hlqvr::aesni

#endif
