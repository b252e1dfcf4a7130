// The platform's random source and the drawing of characters from it.
//
// Android's libc (and the BSDs') has arc4random_buf, which cannot fail. On
// glibc the library reads the kernel's source through getrandom (glibc 2.25),
// so that it also runs where the C library predates arc4random_buf (glibc
// 2.36); glibc's arc4random_buf is itself getrandom beneath. CMake decides
// (HLQVR_RANDOM_SOURCE) and defines HLQVR_RANDOM_GETRANDOM for the second.
#include "envelope/random_source.h"

#include <cerrno>
#include <cstdlib>

#if HLQVR_RANDOM_GETRANDOM
#include <sys/random.h>
#endif

namespace hlqvr {

#if HLQVR_RANDOM_GETRANDOM

// One fill, taken in as many reads as the kernel needs: a read interrupted by
// a signal is repeated, and a short read is continued where it stopped. Any
// other error (no getrandom in the kernel) gives no values rather than
// weaker ones: the caller then makes no envelope.
bool platform_random_fill(std::span<std::uint32_t> values) {
  auto* at = reinterpret_cast<unsigned char*>(values.data());
  std::size_t left = values.size_bytes();
  while (left > 0) {
    const ssize_t got = getrandom(at, left, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    at += got;
    left -= static_cast<std::size_t>(got);
  }
  return true;
}

#else

bool platform_random_fill(std::span<std::uint32_t> values) {
  arc4random_buf(values.data(), values.size_bytes());
  return true;
}

#endif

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
