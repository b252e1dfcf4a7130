// One item of the tool: seal, open or inspect a line; cli_output writes its
// line.

#include "cli_items.h"

#include <limits>
#include <memory>

#include "cli_output.h"
#include "hlqvr/hlqvr.h"

namespace hlqvr::cli {
namespace {

// Under --raw a text comes as two hexadecimal digits a byte.
static_assert(HLQVR_MAX_TEXT_BYTES <= std::numeric_limits<std::size_t>::max() / 2);

// Gives a hexadecimal digit's value, 0 to 15, in either case, and -1 for any other character,
// which append_from_hex takes as not hexadecimal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Deleter for the buffers hlqvr_seal and hlqvr_open hand back, so that api_text gives each to
// hlqvr_free on every return path.
struct freed {
  void operator()(char* p) const { hlqvr_free(p); }
};
using api_text = std::unique_ptr<char, freed>;

// A failed status becomes the library's text for it as the message, with out_of_memory set only
// for HLQVR_OUT_OF_MEMORY, and the status name kept.
outcome failure(hlqvr_status s) {
  return {hlqvr_status_text(s), s == HLQVR_OUT_OF_MEMORY, hlqvr_status_name(s)};
}

outcome seal_item(std::string_view in, const options& o, std::string& out) {
  // Under --raw the item is hexadecimal and is decoded into bytes, which text then views, so bytes
  // must outlive the hlqvr_seal call.
  std::string bytes;
  std::string_view text = in;
  if (o.raw) {
    if (!append_from_hex(bytes, in)) {
      return {"not hexadecimal bytes"};
    }
    text = bytes;
  }
  char* env = nullptr;
  std::size_t env_len = 0;
  const hlqvr_status s =
      hlqvr_seal(text.data(), text.size(), o.raw ? HLQVR_RAW : 0U, &env, &env_len);
  // Taken over at once, so the envelope is freed once answer_item has written it out, whatever the
  // status.
  const api_text owned(env);
  return answer_item(s, std::string_view(env, env_len), o, out);
}

outcome open_item(std::string_view in, const options& o, std::string& out) {
  char* text = nullptr;
  std::size_t len = 0;
  const hlqvr_status s = hlqvr_open(in.data(), in.size(), o.raw ? HLQVR_RAW : 0U, &text, &len);
  const api_text owned(text);
  return answer_item(s, std::string_view(text, len), o, out);
}

// Reports without failing: every envelope, even a damaged one, gets its line.
outcome inspect_item(std::string_view in, const options& o, std::string& out) {
  hlqvr_inspection i{};
  // Only a status other than HLQVR_OK fails the item; otherwise the inspection's fields go out as
  // one line, plain or JSON.
  const hlqvr_status s = hlqvr_inspect(in.data(), in.size(), &i);
  if (s != HLQVR_OK) {
    return failure(s);
  }
  append_inspection(out, i, o.json);
  return {};
}

}  // namespace

bool append_from_hex(std::string& out, std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return false;
  }
  // The decoded bytes go after what out already held: "a1ff" appends the two bytes 0xa1 and 0xff,
  // and an odd length such as "abc" is refused before anything is appended.
  const std::size_t had = out.size();
  out.resize(had + (hex.size() / 2));
  char* to = out.data() + had;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) {
      // A bad digit anywhere undoes the whole append, so out is left as it came in.
      out.resize(had);
      return false;
    }
    *to++ = static_cast<char>((high * 16) + low);
  }
  return true;
}

outcome answer_item(hlqvr_status s, std::string_view result, const options& o, std::string& out) {
  if (o.cmd == command::seal) {
    // Badly formed UTF-8 under plain seal gets the tool's own message, but keeps the library's
    // status name.
    if (s == HLQVR_TEXT_NOT_WELL_FORMED && !o.raw) {
      return {"text not well-formed UTF-8", false, hlqvr_status_name(s)};
    }
    if (s != HLQVR_OK) {
      return failure(s);
    }
    append_envelope(out, result, o.json);
    return {};
  }
  // From here on the command is open: a failure's message gets the library's note on that failure
  // appended to it.
  if (s != HLQVR_OK) {
    outcome e = failure(s);
    e.error += hlqvr_open_failure_note(s);
    return e;
  }
  if (o.raw) {
    append_raw_bytes(out, result, o.json);
    return {};
  }
  // A non-null reason from append_text means the text cannot be written as asked, and that reason
  // becomes the item's error.
  if (const char* why = append_text(out, result, o.json)) {
    return {why};
  }
  return {};
}

outcome run_item(std::string_view item, const options& o, std::string& out) {
  // The length check comes before any command, so no item longer than the library can take is
  // handed to it.
  if (item.size() > longest_item(o)) {
    return {too_long_message(o)};
  }
  switch (o.cmd) {
    case command::seal:
      return seal_item(item, o, out);
    case command::open:
      return open_item(item, o, out);
    // inspect falls out of the switch to the call below it, so every command returns a value.
    case command::inspect:
      break;
  }
  return inspect_item(item, o, out);
}

std::size_t longest_item(const options& o) {
  if (o.cmd != command::seal) {
    return HLQVR_MAX_ENVELOPE_BYTES;
  }
  // Under --raw a text takes two digits a byte, so the limit doubles; the static_assert at the top
  // keeps this from overflowing size_t.
  return o.raw ? 2 * std::size_t{HLQVR_MAX_TEXT_BYTES} : std::size_t{HLQVR_MAX_TEXT_BYTES};
}

std::string too_long_message(const options& o) {
  // Names the kind of item along with the limit, giving for open, for example, "longer than the
  // longest envelope (N bytes)".
  const char* what = o.cmd != command::seal ? "envelope" : o.raw ? "text in hexadecimal" : "text";
  return "longer than the longest " + std::string(what) + " (" + std::to_string(longest_item(o)) +
         " bytes)";
}

}  // namespace hlqvr::cli
