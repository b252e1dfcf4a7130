// The fuzzer's input as a byte string: the bytes up to the first NUL, copied
// into an exact-size block with a NUL after them, so that a sanitizer sees
// any read past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

struct fuzz_text {
  std::size_t length;  // before bytes: it sizes the block
  std::unique_ptr<char[]> bytes;

  fuzz_text(const std::uint8_t* data, std::size_t size)
      : length(nul_or_end(data, size)), bytes(new char[length + 1]) {
    std::memcpy(bytes.get(), data, length);
    bytes[length] = '\0';
  }

  [[nodiscard]] const char* c_str() const { return bytes.get(); }

 private:
  static std::size_t nul_or_end(const std::uint8_t* data, std::size_t size) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    return nul == nullptr ? size : static_cast<std::size_t>(nul - data);
  }
};
