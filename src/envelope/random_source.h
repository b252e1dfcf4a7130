// Random values for the envelope writer.
//
// One envelope takes at most 1 + 3 * (7 + 32) = 118 values of 32 bits: one for
// the filler count and two or three for each of up to 7 filler characters and
// the 32 characters of the key text and IV text. They are drawn in a single
// fill and then consumed in order, which costs one call into the platform's
// source per envelope instead of one per value.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "envelope/envelope_format.h"

namespace hlqvr {

inline constexpr std::size_t random_values_per_envelope =
    1 + (3 * (envelope_format::filler_count_max + (2 * envelope_format::text_field_length)));
static_assert(random_values_per_envelope == 118);

// Fills every value with unpredictable, evenly spread 32-bit numbers, and
// answers true; or answers false when the source cannot give them, and then
// nothing drawn may be used. It must be safe to call from several threads at
// once.
using random_fill = bool (*)(std::span<std::uint32_t> values);

// The platform's source: arc4random_buf, or getrandom on glibc (see the
// source file).
bool platform_random_fill(std::span<std::uint32_t> values);

// The values of one envelope, handed out in the order drawn.
class random_values {
 public:
  explicit random_values(random_fill fill) : filled_(fill(values_)) {}
  // Values drawn beforehand, for a writer of many envelopes that draws
  // theirs in one fill.
  explicit random_values(std::span<const std::uint32_t, random_values_per_envelope> drawn)
      : filled_(true) {
    std::copy(drawn.begin(), drawn.end(), values_.begin());
  }

  // Whether the source gave the values; without them, draw nothing.
  [[nodiscard]] bool filled() const { return filled_; }
  [[nodiscard]] std::uint32_t next() { return values_[next_++]; }
  [[nodiscard]] std::size_t taken() const { return next_; }

 private:
  std::array<std::uint32_t, random_values_per_envelope> values_{};
  bool filled_;
  std::size_t next_ = 0;
};

// One character of 0-9, A-Z, a-z, from two or three values: when bit 0 of the
// first is 1, the digit (second mod 10); otherwise the letter (third mod 26),
// upper case when bit 0 of the second is 0, lower case when it is 1. A digit
// is thus drawn with probability 1/2 and each case of letter with 1/4; the
// small bias of the plain remainders is part of the format's character mix.
char random_alnum_char(random_values& values);

// The filler count, 4 to 7, from the two lowest bits of one value.
std::size_t random_filler_count(random_values& values);

}  // namespace hlqvr
