// The check and rewrite of decoded text before it reaches the VM, against the
// plain reference reading in tests/support, on any NUL-free bytes: both
// refuse the same texts and write the same bytes, within an exact-size block.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_input.h"
#include "support/modified_utf8_reference.h"
#include "text/modified_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_text input(data, size);
  const std::string_view text(input.c_str(), input.length);

  const auto length = hlqvr::modified_utf8_length(text);
  const auto expected = hlqvr::test::reference_modified_utf8(text);
  if (length.has_value() != expected.has_value()) {
    std::abort();
  }
  if (!length) {
    return 0;
  }
  const std::unique_ptr<char[]> out(new char[*length + 1]);
  hlqvr::rewrite_as_modified_utf8(text, out.get());
  if (*length != expected->size() || std::memcmp(out.get(), expected->data(), *length + 1) != 0) {
    std::abort();
  }
  return 0;
}
