// envelope_encode with its random values from a source the caller names, so
// that tests can script every value it draws. The library itself uses only
// envelope_encode(text), whose source is the platform's.
#pragma once

#include <string_view>

#include "envelope/random_source.h"

namespace hlqvr {

char* envelope_encode(const char* text, random_fill fill);
char* envelope_encode(std::string_view text, random_fill fill);

}  // namespace hlqvr
