// envelope_decode on any input: no read or write outside the input and the
// decoder's own blocks (the sanitizers watch); every combination of code
// paths this CPU runs gives the same text or none, and gives one whenever the
// fields fit. envelope_open gives the same text, its length, and the whole
// text's modified UTF-8 check, on every combination too.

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
  const auto on_every_path = fuzz::decode_on_every_path(text);
  const auto fields = fuzz::locate_fields(text);
  const hlqvr::opened_text opened = hlqvr::envelope_open(text);
  fuzz::open_agrees_on_every_path(text);
  if ((out == nullptr) != (opened.text == nullptr) || (out == nullptr) != !on_every_path ||
      (out == nullptr) == fields.has_value()) {
    std::abort();  // an input whose fields fit always decodes, and only such an input
  }
  if (out == nullptr) {
    return 0;
  }
  const std::string_view decoded(out);
  if (decoded != *on_every_path || decoded != std::string_view(opened.text, opened.size) ||
      opened.vm_length != hlqvr::modified_utf8_length(decoded) ||
      decoded.size() > fields->decrypt_length) {
    std::abort();
  }
  std::free(out);
  return 0;
}
