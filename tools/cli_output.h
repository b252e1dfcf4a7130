/* The hlqvr tool's output: what an item's line holds, as plain text or as
 * JSON, on success and on failure, and the messages the tool gives beside
 * the C API's texts.
 *
 * The first part is plain C, header only: the rule for a text on a plain
 * line, the printable form of bytes and the tool's own messages, which the
 * Python extension builds too, so that hlqvr.dask writes byte for byte what
 * the tool writes and hlqvr.inspect gives its fields as the tool does. The
 * rest is the tool's C++ (cli_output.cpp). */
#pragma once

#include <stddef.h>
#include <string.h>

#include "hlqvr/hlqvr.h"

/* Why a text cannot stand on a plain output line, or null if it can. A line
   ends at a line feed, and a carriage return before one (or at the end) is
   taken as part of the ending: a text holding either would not come back
   whole from its line. Neither byte occurs inside a UTF-8 sequence. */
static inline const char* hlqvr_cli_plain_line_refusal(const char* text, size_t length) {
  if (memchr(text, '\n', length) != NULL) {
    return "the text holds a line feed, which a line cannot carry (--json escapes it)";
  }
  if (memchr(text, '\r', length) != NULL) {
    return "the text holds a carriage return, which a line cannot carry (--json escapes it)";
  }
  return NULL;
}

/* What the tool says after the C API's text of the status an envelope
   failed to open with: how to get a text that UTF-8 cannot carry; "" for
   any other status. */
static inline const char* hlqvr_cli_open_failure_note(hlqvr_status status) {
  return status == HLQVR_LONE_SURROGATE ? ", which UTF-8 cannot carry (--raw gives its bytes)" : "";
}

/* Bytes that may not be text (a file name, a damaged envelope's fields) as
   printable ASCII: bytes 0x20 to 0x7e as they stand but the backslash, every
   other byte as \xHH (lowercase). Writes at most 4 * length bytes to out
   and gives how many. */
static inline size_t hlqvr_cli_printable(const char* bytes, size_t length, char* out) {
  static const char digits[] = "0123456789abcdef";
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char b;
    memcpy(&b, bytes + i, 1); /* the byte's value, the same in C and C++, without a cast */
    if (b >= 0x20U && b < 0x7fU && b != '\\') {
      out[n++] = bytes[i];
    } else {
      out[n++] = '\\';
      out[n++] = 'x';
      out[n++] = digits[b >> 4U];
      out[n++] = digits[b & 15U];
    }
  }
  return n;
}

#ifdef __cplusplus

#include <cstddef>
#include <string>
#include <string_view>

namespace hlqvr::cli {

// Each function appends an item's line, without its newline, to out.

// A sealed envelope: as it stands, or {"ok":true,"envelope":"..."}.
void append_envelope(std::string& out, std::string_view envelope, bool json);

// Opened bytes under --raw, as hexadecimal: as they stand, or
// {"ok":true,"bytes":"..."}.
void append_raw_bytes(std::string& out, std::string_view bytes, bool json);

// An opened text: {"ok":true,"text":"..."}, or as it stands where it can
// stand on a plain line. Where it cannot, appends nothing and gives why
// (hlqvr_cli_plain_line_refusal); else null.
const char* append_text(std::string& out, std::string_view text, bool json);

// An inspection's fields: "envelope=yes filler=5 ..." or a JSON object;
// statuses by their C API names.
void append_inspection(std::string& out, const hlqvr_inspection& report, bool json);

// Where a failed item came from: an argument's number, or a file's line.
struct item_place {
  bool argument = false;
  std::string_view file;  // as messages show it; empty for an argument
  std::size_t number = 0;
};

// A failure: {"ok":false,"error":"...","status":"...","file":"...","line":N}
// (or "argument":N) under --json, "status" the library's status name where
// the library refused the item (hlqvr_status_name), and absent where the tool
// did; nothing in plain output, where the line stays empty.
void append_failure(std::string& out, std::string_view error, const char* status,
                    const item_place& at, bool json);

// A JSON string of UTF-8 (or any) bytes: quotes, backslashes and control
// characters below U+0020 escaped, everything else as it stands.
void append_json_string(std::string& out, std::string_view text);

// Bytes as lowercase hexadecimal, two digits a byte.
void append_hex(std::string& out, std::string_view bytes);

// hlqvr_cli_printable's form of the bytes.
std::string printable(std::string_view bytes);

}  // namespace hlqvr::cli

#endif /* __cplusplus */
