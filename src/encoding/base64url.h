// base64url (RFC 4648 section 5 alphabet, standard bit order) without "="
// padding, and a lenient decoder that never reports an error: the lengths,
// and the scalar and SSSE3 codings.
//
// The caller owns every buffer; nothing is allocated or kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace hlqvr {

// Characters base64url_encode writes for n bytes: ceil(4n / 3), not counting
// the NUL. Counted per group of three bytes, so that no 4n is formed: exact
// for every n whose text length fits a size_t (n up to 3 * (SIZE_MAX / 4)).
constexpr std::size_t base64url_encoded_length(std::size_t n) {
  return (4 * (n / 3)) + (n % 3 == 0 ? 0 : (n % 3) + 1);
}

// Bytes base64url_decode writes for k accepted characters: floor(3k / 4), not
// counting the NUL. Counted per group of four characters: exact for every k.
constexpr std::size_t base64url_decoded_length(std::size_t k) {
  return (3 * (k / 4)) + ((3 * (k % 4)) / 4);
}

// One way of coding base64url: every one gives the same text and the same
// bytes for every input. Which one runs is the caller's choice (the library
// takes the one its CPU dispatch chose).
struct base64url_impl {
  const char* name;

  // Writes base64url_encoded_length(bytes.size()) characters and a NUL to
  // out, which holds at least that many plus one.
  //
  // out may also lie in the same block before the bytes, for encoding in
  // place, when the bytes end at least 16 bytes after the text and its NUL
  // would: out + base64url_encoded_length(n) + 16 <= bytes.data() + n. The
  // text then never catches up with the bytes still to be read (it grows by
  // n / 3, the gap is larger, and no step writes more than 16 bytes ahead).
  void (*encode)(std::span<const std::uint8_t> bytes, char* out);

  // Decodes the run of accepted characters (the section 5 alphabet, and '/'
  // as 63) at the start of the text; the run ends at the first byte not
  // accepted or at the end of the view, so "=" padding and a '+' simply end
  // it. A single leftover character is dropped, as are unused low bits of
  // the last one. Writes the bytes and a NUL to out, which holds at least
  // base64url_decoded_length(text.size()) + 1 bytes, and returns the count of
  // bytes written (without the NUL). The bytes may include zeros.
  std::size_t (*decode)(std::string_view text, std::uint8_t* out);
};

// Plain C++, on every processor.
extern const base64url_impl base64url_scalar;

// Twelve bytes to sixteen characters a step, and back, with SSSE3; null when
// the library was built for a target other than x86. Only for a processor
// with SSSE3.
extern const base64url_impl* const base64url_ssse3;

}  // namespace hlqvr
