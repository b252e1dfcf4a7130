// base64url decoding of any text, into an output block of exactly the size the
// contract asks for: it writes floor(3k / 4) bytes and a NUL, every decoder
// this CPU runs writes the same, and encoding those bytes with every encoder
// and decoding again gives them back.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "encoding/base64url.h"
#include "fuzz_input.h"
#include "support/code_paths_here.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_text input(data, size);
  const std::string_view text(input.c_str(), input.length);

  const std::size_t cap = hlqvr::base64url_decoded_length(text.size()) + 1;
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[cap]);
  const std::size_t n = hlqvr::base64url_scalar.decode(text, out.get());
  if (n >= cap || out[n] != 0) {
    std::abort();
  }
  const std::size_t chars = hlqvr::base64url_encoded_length(n);
  for (const hlqvr::base64url_impl* impl : hlqvr::test::every_base64url()) {
    const std::unique_ptr<std::uint8_t[]> path_out(new std::uint8_t[cap]);
    if (impl->decode(text, path_out.get()) != n ||
        std::memcmp(path_out.get(), out.get(), n + 1) != 0) {
      std::abort();
    }
    const std::unique_ptr<char[]> again(new char[chars + 1]);
    impl->encode(std::span<const std::uint8_t>(out.get(), n), again.get());
    const std::unique_ptr<std::uint8_t[]> back(
        new std::uint8_t[hlqvr::base64url_decoded_length(chars) + 1]);
    if (impl->decode(std::string_view(again.get(), chars), back.get()) != n ||
        std::memcmp(back.get(), out.get(), n) != 0) {
      std::abort();
    }
  }
  return 0;
}
