// decode(encode(x)) == x for any non-empty byte string x without NULs, and
// every AES and base64url path this CPU runs opens the envelope's body to x
// with its PKCS#7 fill.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "envelope/envelope.h"
#include "envelope/envelope_format.h"
#include "fuzz_input.h"
#include "fuzz_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_text input(data, size);
  const std::size_t len = input.length;

  char* env = hlqvr::envelope_encode(input.c_str());
  if (env == nullptr) {
    if (len != 0) {
      std::abort();
    }
    return 0;
  }
  char* back = hlqvr::envelope_decode(env);
  if (back == nullptr || std::strcmp(back, input.c_str()) != 0) {
    std::abort();
  }
  std::free(back);

  const std::string_view envelope(env);
  const auto fields = hlqvr::envelope_format::locate_fields(envelope);
  if (!fields || fields->decrypt_length != hlqvr::envelope_format::padded_length(len)) {
    std::abort();
  }
  const auto plain = fuzz::open_body_on_every_path(envelope, *fields);
  const auto fill = static_cast<std::uint8_t>(plain.size() - len);
  if (std::memcmp(plain.data(), input.c_str(), len) != 0) {
    std::abort();
  }
  for (std::size_t i = len; i < plain.size(); ++i) {
    if (plain[i] != fill) {
      std::abort();
    }
  }
  std::free(env);
  return 0;
}
