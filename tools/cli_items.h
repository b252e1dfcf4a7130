// What the hlqvr tool does with one item: seal, open or inspect it, written
// as one line of plain text or JSON.
#pragma once

#include <string>
#include <string_view>

#include "cli_options.h"

namespace hlqvr::cli {

// What became of one item: an empty error for success.
struct outcome {
  std::string error;
  bool out_of_memory = false;  // the library ran out of memory on it
};

// Runs the command on one item: appends its output line (without the
// newline) to out, or appends nothing and gives the error.
outcome run_item(std::string_view item, const options& o, std::string& out);

// The longest item, in bytes, the command can take: the longest envelope the
// library reads (open, inspect), or the longest text it seals (as
// hexadecimal under --raw). No longer item succeeds.
std::size_t longest_item(const options& o);

// The message for an item longer than longest_item.
std::string too_long_message(const options& o);

// A JSON string of UTF-8 (or any) bytes: quotes, backslashes and control
// characters below U+0020 escaped, everything else as it stands.
void append_json_string(std::string& out, std::string_view text);

// Bytes that may not be text (a file name, a damaged envelope's fields) as
// printable ASCII: other bytes, and backslashes, as \xHH.
std::string printable(std::string_view bytes);

}  // namespace hlqvr::cli
