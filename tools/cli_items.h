// What the hlqvr tool does with one item: seal, open or inspect it, written
// as one line of plain text or JSON.
#pragma once

#include <string>
#include <string_view>

#include "cli_options.h"
#include "hlqvr/hlqvr.h"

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

// What an item that seal or open gave to the library became: s its status,
// result the envelope or text where s is HLQVR_OK. Appends the item's output
// line (without the newline) to out, or appends nothing and gives the error.
// run_item answers the same for one item, and a batch's items are answered
// by it one by one.
outcome answer_item(hlqvr_status s, std::string_view result, const options& o, std::string& out);

// Appends the bytes --raw's hexadecimal (two digits a byte, either case)
// stands for to out; where it is not such hexadecimal, appends nothing and
// gives false.
bool append_from_hex(std::string& out, std::string_view hex);

// The longest item, in bytes, the command can take: the longest envelope the
// library reads (open, inspect), or the longest text it seals (as
// hexadecimal under --raw). No longer item succeeds.
std::size_t longest_item(const options& o);

// The message for an item longer than longest_item.
std::string too_long_message(const options& o);

}  // namespace hlqvr::cli
