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
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_text input(data, size);
  const std::size_t len = input.length;

  char* out = hlqvr::envelope_decode(input.c_str());
  const auto fields = hlqvr::envelope_format::locate_fields(std::string_view(input.c_str(), len));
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
