// envelope_decode on any input: no read or write outside the input and the
// decoder's own blocks (the sanitizers watch), and a result, if any, is a
// NUL-terminated string no longer than the ciphertext its body stands for.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "envelope/envelope.h"
#include "envelope/envelope_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input as a byte string: up to its first NUL, in an exact-size block.
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t len = end == nullptr ? size : static_cast<std::size_t>(end - data);
  const std::unique_ptr<char[]> text(new char[len + 1]);
  std::memcpy(text.get(), data, len);
  text[len] = '\0';

  char* out = hlqvr::envelope_decode(text.get());
  const auto fields = hlqvr::envelope_format::locate_fields(std::string_view(text.get(), len));
  if (out == nullptr) {
    if (fields) {
      std::abort();  // an input whose fields fit always decodes
    }
    return 0;
  }
  if (!fields || std::strlen(out) > fields->decrypt_length) {
    std::abort();
  }
  std::free(out);
  return 0;
}
