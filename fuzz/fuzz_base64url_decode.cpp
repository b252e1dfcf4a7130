// base64url_decode on any text, into an output block of exactly the size the
// contract asks for: it writes floor(3k / 4) bytes and a NUL, and encoding
// those bytes and decoding again gives them back.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoding/base64url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t len = end == nullptr ? size : static_cast<std::size_t>(end - data);
  const std::unique_ptr<char[]> text(new char[len + 1]);
  std::memcpy(text.get(), data, len);
  text[len] = '\0';

  const std::size_t cap = hlqvr::base64url_decoded_length(len) + 1;
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[cap]);
  const std::size_t n = hlqvr::base64url_decode(text.get(), out.get());
  if (n >= cap || out[n] != 0) {
    std::abort();
  }

  const std::size_t chars = hlqvr::base64url_encoded_length(n);
  const std::unique_ptr<char[]> again(new char[chars + 1]);
  hlqvr::base64url_encode(std::span<const std::uint8_t>(out.get(), n), again.get());
  const std::unique_ptr<std::uint8_t[]> back(
      new std::uint8_t[hlqvr::base64url_decoded_length(chars) + 1]);
  if (hlqvr::base64url_decode(again.get(), back.get()) != n ||
      std::memcmp(back.get(), out.get(), n) != 0) {
    std::abort();
  }
  return 0;
}
