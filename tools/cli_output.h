// The hlqvr tool's output: what an item's line holds, as plain text or as
// JSON, on success and on failure. The rules it shares with the bindings
// (an inspection's fields, the printable form of bytes, a text's plain line
// and the note after a failed open) are the C API's (include/hlqvr/hlqvr.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hlqvr/hlqvr.h"

namespace hlqvr::cli {

// Each function appends an item's line, without its newline, to out.

// A sealed envelope: as it stands, or {"ok":true,"envelope":"..."}.
void append_envelope(std::string& out, std::string_view envelope, bool json);

// Opened bytes under --raw, as hexadecimal: as they stand, or
// {"ok":true,"bytes":"..."}.
void append_raw_bytes(std::string& out, std::string_view bytes, bool json);

// An opened text: {"ok":true,"text":"..."}, or as it stands where it can
// stand on a plain line. Where it cannot, appends nothing and gives why
// (hlqvr_plain_line_refusal); else null.
const char* append_text(std::string& out, std::string_view text, bool json);

// An inspection's fields: "envelope=yes filler=5 ..." or a JSON object;
// statuses by their C API names.
void append_inspection(std::string& out, const hlqvr_inspection& report, bool json);

// Where a failed item came from: an argument's number, or a file's line.
struct item_place {
  bool argument = false;
  std::string_view file;  // as messages show it; empty for an argument
  std::size_t number = 0;
  bool number_later = false;  // a line whose number is not yet known
};

// A failure: {"ok":false,"error":"...","status":"...","file":"...","line":N}
// (or "argument":N) under --json, "status" the library's status name where
// the library refused the item (hlqvr_status_name), and absent where the tool
// did; nothing in plain output, where the line stays empty. Gives where in
// out the line's number goes when it is to come later (at.number_later:
// nothing is written there yet), else npos.
std::size_t append_failure(std::string& out, std::string_view error, const char* status,
                           const item_place& at, bool json);

// A JSON string of UTF-8 (or any) bytes: quotes, backslashes and control
// characters below U+0020 escaped, everything else as it stands.
void append_json_string(std::string& out, std::string_view text);

// Bytes as lowercase hexadecimal, two digits a byte.
void append_hex(std::string& out, std::string_view bytes);

// hlqvr_printable's form of the bytes.
std::string printable(std::string_view bytes);

}  // namespace hlqvr::cli
