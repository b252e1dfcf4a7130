// decode(encode(x)) == x for any non-empty byte string x without NULs, sealed
// on every combination of code paths this CPU runs and opened on every one.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "envelope/envelope.h"
#include "envelope/envelope_encode_with.h"
#include "envelope/envelope_format.h"
#include "fuzz_input.h"
#include "fuzz_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_text input(data, size);
  const std::size_t len = input.length;

  for (const hlqvr::code_paths& paths : hlqvr::runnable_code_paths()) {
    char* env = hlqvr::envelope_encode(std::string_view(input.c_str(), len),
                                       hlqvr::platform_random_fill, paths);
    if (env == nullptr) {
      if (len != 0) {
        std::abort();
      }
      return 0;
    }
    const std::string_view envelope(env);
    const auto fields = fuzz::locate_fields(envelope);
    if (!fields || fields->decrypt_length != hlqvr::envelope_format::padded_length(len) ||
        fuzz::decode_on_every_path(envelope) != std::string_view(input.c_str(), len)) {
      std::abort();
    }
    std::free(env);
  }
  return 0;
}
