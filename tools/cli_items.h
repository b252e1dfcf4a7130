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
  bool out_of_memory = false;    // the library ran out of memory on it
  const char* status = nullptr;  // the library's status name, where it failed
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

}  // namespace hlqvr::cli
