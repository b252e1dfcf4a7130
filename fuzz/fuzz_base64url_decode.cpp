// base64url_decode on any text, into an output block of exactly the size the
// contract asks for: it writes floor(3k / 4) bytes and a NUL, every decoder
// path this CPU runs writes the same, and encoding those bytes and decoding
// again gives them back.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoding/base64url.h"
#include "fuzz_input.h"
#include "fuzz_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_text input(data, size);
  const std::size_t len = input.length;

  const std::size_t cap = hlqvr::base64url_decoded_length(len) + 1;
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[cap]);
  const std::size_t n = hlqvr::base64url_decode(input.c_str(), out.get());
  if (n >= cap || out[n] != 0) {
    std::abort();
  }
  for (const auto decode : fuzz::base64url_decoders()) {
    const std::unique_ptr<std::uint8_t[]> path_out(new std::uint8_t[cap]);
    if (decode(std::string_view(input.c_str(), len), path_out.get()) != n ||
        std::memcmp(path_out.get(), out.get(), n + 1) != 0) {
      std::abort();
    }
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
