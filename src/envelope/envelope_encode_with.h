// envelope_encode with its random values from a source the caller names, on
// the code paths it names, so that tests can script every value it draws and
// run it on every path. The library itself uses envelope_encode(text), and
// its batches envelope_encode_into, with the platform's source and the
// chosen paths.
#pragma once

#include <cstddef>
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

}  // namespace hlqvr
