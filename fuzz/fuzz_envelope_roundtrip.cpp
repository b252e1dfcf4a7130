// decode(encode(x)) == x for any non-empty byte string x without NULs.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "envelope/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t len = end == nullptr ? size : static_cast<std::size_t>(end - data);
  const std::unique_ptr<char[]> text(new char[len + 1]);
  std::memcpy(text.get(), data, len);
  text[len] = '\0';

  char* env = hlqvr::envelope_encode(text.get());
  if (env == nullptr) {
    if (len != 0) {
      std::abort();
    }
    return 0;
  }
  char* back = hlqvr::envelope_decode(env);
  if (back == nullptr || std::strcmp(back, text.get()) != 0) {
    std::abort();
  }
  std::free(back);
  std::free(env);
  return 0;
}
