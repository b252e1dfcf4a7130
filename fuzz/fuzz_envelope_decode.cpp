// envelope_decode on any input: no read or write outside the input and the
// decoder's own blocks (the sanitizers watch); a result, if any, is a
// NUL-terminated prefix of the decrypted body, and every AES and base64url
// path this CPU runs decrypts that body to the same bytes. envelope_open gives
// the same text, its length, and the whole text's modified UTF-8 check.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "envelope/envelope.h"
#include "envelope/envelope_format.h"
#include "fuzz_input.h"
#include "fuzz_paths.h"
#include "text/modified_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_text input(data, size);
  const std::string_view text(input.c_str(), input.length);

  char* out = hlqvr::envelope_decode(input.c_str());
  const auto fields = hlqvr::envelope_format::locate_fields(text);
  const hlqvr::opened_text opened = hlqvr::envelope_open(text);
  if ((out == nullptr) != !opened.text) {
    std::abort();
  }
  if (out == nullptr) {
    if (fields) {
      std::abort();  // an input whose fields fit always decodes
    }
    return 0;
  }
  const std::string_view decoded(out);
  if (decoded != std::string_view(opened.text.get(), opened.size) ||
      opened.vm_length != hlqvr::modified_utf8_length(decoded)) {
    std::abort();
  }
  if (!fields) {
    std::abort();
  }
  const auto plain = fuzz::open_body_on_every_path(text, *fields);
  const std::size_t len = std::strlen(out);
  if (len > plain.size() || std::memcmp(out, plain.data(), len) != 0) {
    std::abort();
  }
  std::free(out);
  return 0;
}
