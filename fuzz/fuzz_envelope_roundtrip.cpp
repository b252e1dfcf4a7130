// decode(encode(x)) == x for any non-empty byte string x without NULs.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "envelope/envelope.h"
#include "fuzz_input.h"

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
  std::free(env);
  return 0;
}
