#include "envelope/random_source.h"

#include <cstdlib>

namespace hlqvr {

void platform_random_fill(std::span<std::uint32_t> values) {
  arc4random_buf(values.data(), values.size_bytes());
}

char random_alnum_char(random_values& values) {
  const std::uint32_t kind = values.next();
  const std::uint32_t second = values.next();
  if ((kind & 1U) != 0) {
    return static_cast<char>('0' + (second % 10U));
  }
  const std::uint32_t letter = values.next() % 26U;
  return static_cast<char>(((second & 1U) != 0 ? 'a' : 'A') + letter);
}

std::size_t random_filler_count(random_values& values) {
  return envelope_format::filler_count_min + (values.next() & 3U);
}

}  // namespace hlqvr
