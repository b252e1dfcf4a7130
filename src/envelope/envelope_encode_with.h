// envelope_encode with its random values from a source the caller names, on
// the code paths it names, so that tests can script every value it draws and
// run it on every path. The library itself uses only envelope_encode(text),
// whose source is the platform's and whose paths are the chosen ones.
#pragma once

#include <string_view>

#include "dispatch/code_paths.h"
#include "envelope/random_source.h"

namespace hlqvr {

char* envelope_encode(std::string_view text, random_fill fill,
                      const code_paths& paths = chosen_code_paths());

}  // namespace hlqvr
