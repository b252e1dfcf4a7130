// envelope_encode with its random values from a source the caller names, on
// the code paths it names, so that tests can script every value it draws and
// run it on every path. The library itself uses envelope_encode(text), and
// its batches envelope_encode_into, with the platform's source and the
// chosen paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "dispatch/code_paths.h"
#include "envelope/random_source.h"

namespace hlqvr {

char* envelope_encode(std::string_view text, random_fill fill,
                      const code_paths& paths = chosen_code_paths());

// Writes the envelope of text (1 to envelope_format::max_text_length bytes)
// and a NUL into out, which holds envelope_format::envelope_length(
// envelope_format::filler_count_max, text.size()) + 1 bytes; gives the
// envelope's length, or 0 when the random source gives nothing. For writers
// of many envelopes into one block.
std::size_t envelope_encode_into(std::string_view text, random_fill fill, const code_paths& paths,
                                 char* out);

// The same with the envelope's random values drawn beforehand (in the order
// random_values hands them out): a writer of many envelopes draws theirs in
// one fill, one call into the platform's source for many envelopes.
std::size_t envelope_encode_into(std::string_view text,
                                 std::span<const std::uint32_t, random_values_per_envelope> drawn,
                                 const code_paths& paths, char* out);

}  // namespace hlqvr
