// The envelope reader's steps, for the readers that report on each of them
// (envelope inspection in the C API) as well as envelope_decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/heap.h"
#include "envelope/envelope_format.h"
#include "text/modified_utf8.h"

namespace hlqvr {

// The decrypted body of an envelope whose fields were located: the
// fields.decrypt_length bytes and a NUL after them, before the padding is
// cut; null when the block cannot be had. With a scan, the text's modified
// UTF-8 is checked as the body is decrypted, up to the last block (which the
// padding may cut).
heap_block<std::uint8_t> decrypt_body(std::string_view envelope,
                                      const envelope_format::fields& fields,
                                      modified_utf8_scan* scan = nullptr);

// What the padding rule did with the last decrypted byte f.
enum class padding_cut {
  fill,        // f was 1..15: f bytes cut, unexamined
  block,       // f was 16 and a block of sixteen 16s ended the text: cut
  kept_block,  // f was 16 but no such block (or only it): nothing cut
  none,        // f was 0 or above 16: nothing cut; the text runs to its NUL
};

struct padding_removed {
  padding_cut cut;
  std::size_t cut_at;  // where the cut put a NUL; len when it cut nothing
};

// Cuts the PKCS#7 fill from the decrypted bytes, as the format's reader does.
// The first nul_free bytes are known to hold no NUL, so that a search for the
// text's end starts after them.
padding_removed remove_padding(std::uint8_t* data, std::size_t len, std::size_t nul_free = 0);

}  // namespace hlqvr
