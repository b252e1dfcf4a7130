// The tool's output lines: plain and JSON, success and failure, and their
// escapes.

#include "cli_output.h"

#include <cstdio>

namespace hlqvr::cli {
namespace {

// Indexed by a nibble from 0 to 15, so each byte becomes two lowercase digits.
constexpr char hex_digits[] = "0123456789abcdef";

// The C API's fields of an inspection, in their order, after "ok".
void append_inspection_json(std::string& out, const hlqvr_inspection& i) {
  out += "{\"ok\":true";
  hlqvr_field f{};
  // Asks the C API for field n, counting up from 0, until it answers anything but HLQVR_OK; each
  // field appends ,"name":value, so the object is closed even when there are no fields.
  for (std::size_t n = 0; hlqvr_inspection_field(&i, n, &f) == HLQVR_OK; ++n) {
    out += ',';
    append_json_string(out, f.name);
    out += ':';
    if (f.kind == HLQVR_FIELD_TEXT) {
      append_json_string(out, f.text);
    } else if (f.kind == HLQVR_FIELD_BOOLEAN) {
      out += f.integer != 0 ? "true" : "false";
    } else {
      // Any kind other than text or boolean is written as a bare integer, e.g. 5 becomes 5 with no
      // quotes.
      out += std::to_string(f.integer);
    }
  }
  out += '}';
}

// Only the fields the reader reached.
void append_inspection_plain(std::string& out, const hlqvr_inspection& i) {
  char num[256];
  // A non-envelope gets only envelope=no here, followed by the opens= status added after the if.
  if (i.is_envelope == 0) {
    out += "envelope=no";
  } else {
    std::snprintf(num, sizeof num, "envelope=yes filler=%d", i.filler_count);
    out += num;
    if (i.fields_inside == 0) {
      out += " fields=outside";
    } else {
      out += " iv=" + printable(i.iv_text) + " key=" + printable(i.key_text);
      std::snprintf(num, sizeof num, " body=%zu decrypt=%zu within-limits=%s", i.body_length,
                    i.decrypt_length, i.within_limits != 0 ? "yes" : "no");
      out += num;
    }
    // Checked whether or not the fields were inside, so the padding part can follow fields=outside
    // as well.
    if (i.within_limits != 0) {
      std::snprintf(num, sizeof num, " last-byte=%d padding=%s text-bytes=%zu text=%s", i.last_byte,
                    hlqvr_padding_name(i.padding), i.text_length, hlqvr_status_name(i.text_status));
      out += num;
    }
  }
  out += " opens=";
  out += hlqvr_status_name(i.open_status);
}

}  // namespace

void append_envelope(std::string& out, std::string_view envelope, bool json) {
  if (json) {
    out += "{\"ok\":true,\"envelope\":\"";
    out.append(envelope);  // printable ASCII, nothing to escape
    out += "\"}";
  } else {
    out.append(envelope);
  }
}

void append_raw_bytes(std::string& out, std::string_view bytes, bool json) {
  if (json) {
    out += "{\"ok\":true,\"bytes\":\"";
    append_hex(out, bytes);
    out += "\"}";
  } else {
    append_hex(out, bytes);
  }
}

const char* append_text(std::string& out, std::string_view text, bool json) {
  if (json) {
    out += "{\"ok\":true,\"text\":";
    append_json_string(out, text);
    out += '}';
    return nullptr;
  }
  // A non-null reason means the text cannot stand on a plain line; out is left unchanged and the
  // caller gets the reason.
  if (const char* why = hlqvr_plain_line_refusal(text.data(), text.size())) {
    return why;
  }
  out.append(text);
  return nullptr;
}

void append_inspection(std::string& out, const hlqvr_inspection& report, bool json) {
  if (json) {
    append_inspection_json(out, report);
  } else {
    append_inspection_plain(out, report);
  }
}

std::size_t append_failure(std::string& out, std::string_view error, const char* status,
                           const item_place& at, bool json) {
  std::size_t number_at = std::string::npos;
  // Plain output writes nothing for a failure and always gives npos.
  if (!json) {
    return number_at;
  }
  out += "{\"ok\":false,\"error\":";
  append_json_string(out, error);
  if (status != nullptr) {
    out += ",\"status\":";
    append_json_string(out, status);
  }
  if (at.argument) {
    out += ",\"argument\":" + std::to_string(at.number);
  } else {
    out += ",\"file\":";
    append_json_string(out, at.file);
    out += ",\"line\":";
    // Leaves the value empty and records the offset just after "line":, before the closing brace,
    // where the caller inserts the number once it is known.
    if (at.number_later) {
      number_at = out.size();
    } else {
      out += std::to_string(at.number);
    }
  }
  out += '}';
  return number_at;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // A run that goes out as it stands: anything but quotes, backslashes and
    // control characters (bytes of multi-byte sequences are all 0x80 and up).
    std::size_t run = i;
    // Comparing as unsigned char keeps bytes 0x80 and up in the run; read as signed they would be
    // negative and get escaped.
    while (run < text.size() && static_cast<unsigned char>(text[run]) >= 0x20U &&
           text[run] != '"' && text[run] != '\\') {
      ++run;
    }
    out.append(text.substr(i, run - i));
    // Reaching the end means nothing is left to escape, so the loop stops without reading
    // text[run].
    if (run == text.size()) {
      break;
    }
    const char c = text[run];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    }
    // Resumes after the escaped character, which has already been written.
    i = run + 1;
  }
  out += '"';
}

void append_hex(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += hex_digits[b >> 4U];
    out += hex_digits[b & 15U];
  }
}

std::string printable(std::string_view bytes) {
  // Sized for four output bytes per input byte, then cut to the length hlqvr_printable returns.
  std::string out(bytes.size() * 4, '\0');
  out.resize(hlqvr_printable(bytes.data(), bytes.size(), out.data()));
  return out;
}

}  // namespace hlqvr::cli
