// What the hlqvr tool does with one item: seal, open or inspect it, written
// as one line of plain text or JSON.
#pragma once

#include <string>
#include <string_view>

#include "cli_options.h"

namespace hlqvr::cli {

// Runs the command on one item: appends its output line (without the
// newline) to out and returns an empty string, or appends nothing and
// returns the error's message.
std::string run_item(std::string_view item, const options& o, std::string& out);

// A JSON string of UTF-8 (or any) bytes: quotes, backslashes and control
// characters below U+0020 escaped, everything else as it stands.
void append_json_string(std::string& out, std::string_view text);

// Bytes that may not be text (a file name, a damaged envelope's fields) as
// printable ASCII: other bytes, and backslashes, as \xHH.
std::string printable(std::string_view bytes);

}  // namespace hlqvr::cli
