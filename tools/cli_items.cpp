// One item of the tool: seal, open or inspect a line, in plain or JSON output.

#include "cli_items.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "envelope/envelope_format.h"
#include "hlqvr/hlqvr.h"

namespace hlqvr::cli {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

namespace fmt = hlqvr::envelope_format;

// The longest envelope the reader takes: its filler count digit read as the
// largest signed byte, and the longest body whose bytes stay within the
// longest ciphertext.
constexpr std::size_t longest_body() {
  std::size_t b = hlqvr::base64url_encoded_length(fmt::max_padded_length);
  while (hlqvr::base64url_decoded_length(b + 1) <= fmt::max_padded_length) {
    ++b;
  }
  return b;
}
constexpr std::size_t longest_envelope =
    fmt::header_length +
    std::size_t{std::numeric_limits<std::int8_t>::max() - fmt::filler_count_base} +
    (2 * fmt::text_field_length) + longest_body();
static_assert(fmt::envelope_length(fmt::filler_count_max, HLQVR_MAX_TEXT_BYTES) < longest_envelope);
// Under --raw a text comes as two hexadecimal digits a byte.
static_assert(HLQVR_MAX_TEXT_BYTES <= std::numeric_limits<std::size_t>::max() / 2);

void append_hex(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += hex_digits[b >> 4U];
    out += hex_digits[b & 15U];
  }
}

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

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>((high * 16) + low);
  }
  return out;
}

// A line ends at a line feed, and a carriage return before one (or at the
// end) is taken as part of the ending: a text holding either would not come
// back whole from its line. Neither byte occurs inside a UTF-8 sequence.
const char* line_break_in(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) {
    return "a line feed";
  }
  if (text.find('\r') != std::string_view::npos) {
    return "a carriage return";
  }
  return nullptr;
}

struct freed {
  void operator()(char* p) const { hlqvr_free(p); }
};
using api_text = std::unique_ptr<char, freed>;

outcome failure(hlqvr_status s) { return {hlqvr_status_text(s), s == HLQVR_OUT_OF_MEMORY}; }

outcome seal_item(std::string_view in, const options& o, std::string& out) {
  std::string bytes;
  std::string_view text = in;
  if (o.raw) {
    const auto decoded = from_hex(in);
    if (!decoded) {
      return {"not hexadecimal bytes"};
    }
    bytes = *decoded;
    text = bytes;
  }
  char* env = nullptr;
  std::size_t env_len = 0;
  const hlqvr_status s =
      hlqvr_seal(text.data(), text.size(), o.raw ? HLQVR_RAW : 0U, &env, &env_len);
  const api_text owned(env);
  if (s == HLQVR_TEXT_NOT_WELL_FORMED && !o.raw) {
    return {"text not well-formed UTF-8"};
  }
  if (s != HLQVR_OK) {
    return failure(s);
  }
  const std::string_view envelope(env, env_len);
  if (o.json) {
    out += "{\"ok\":true,\"envelope\":\"";
    out.append(envelope);  // printable ASCII, nothing to escape
    out += "\"}";
  } else {
    out.append(envelope);
  }
  return {};
}

outcome open_item(std::string_view in, const options& o, std::string& out) {
  char* text = nullptr;
  std::size_t len = 0;
  const hlqvr_status s = hlqvr_open(in.data(), in.size(), o.raw ? HLQVR_RAW : 0U, &text, &len);
  const api_text owned(text);
  if (s != HLQVR_OK) {
    outcome e = failure(s);
    if (s == HLQVR_LONE_SURROGATE) {
      e.error += ", which UTF-8 cannot carry (--raw gives its bytes)";
    }
    return e;
  }
  const std::string_view t(text, len);
  if (o.raw) {
    if (o.json) {
      out += "{\"ok\":true,\"bytes\":\"";
      append_hex(out, t);
      out += "\"}";
    } else {
      append_hex(out, t);
    }
    return {};
  }
  if (o.json) {
    out += "{\"ok\":true,\"text\":";
    append_json_string(out, t);
    out += '}';
    return {};
  }
  if (const char* what = line_break_in(t)) {
    return {std::string("the text holds ") + what +
            ", which a line cannot carry (--json escapes it)"};
  }
  out.append(t);
  return {};
}

// The tool's one-word names of the statuses, for inspect's fields.
const char* status_word(hlqvr_status s) {
  switch (s) {
    case HLQVR_OK:
      return "ok";
    case HLQVR_NOT_AN_ENVELOPE:
      return "not-an-envelope";
    case HLQVR_OUTSIDE_LIMITS:
      return "outside-limits";
    case HLQVR_TEXT_NOT_WELL_FORMED:
      return "not-well-formed";
    case HLQVR_LONE_SURROGATE:
      return "lone-surrogate";
    case HLQVR_OUT_OF_MEMORY:
      return "out-of-memory";
    default:
      return "error";
  }
}

// Reports without failing: every envelope, even a damaged one, gets its line.
outcome inspect_item(std::string_view in, const options& o, std::string& out) {
  hlqvr_inspection i{};
  const hlqvr_status s = hlqvr_inspect(in.data(), in.size(), &i);
  if (s != HLQVR_OK) {
    return failure(s);
  }
  char num[256];
  if (o.json) {
    std::snprintf(num, sizeof num,
                  "{\"ok\":true,\"envelope\":%s,\"filler_count\":%d,\"fields_inside\":%s,",
                  i.is_envelope != 0 ? "true" : "false", i.filler_count,
                  i.fields_inside != 0 ? "true" : "false");
    out += num;
    out += "\"iv_text\":";
    append_json_string(out, printable(i.iv_text));
    out += ",\"key_text\":";
    append_json_string(out, printable(i.key_text));
    std::snprintf(num, sizeof num,
                  ",\"body_length\":%zu,\"decrypt_length\":%zu,\"within_limits\":%s,"
                  "\"last_byte\":%d,\"padding\":\"%s\",\"text_length\":%zu,\"text\":\"%s\","
                  "\"opens\":\"%s\"}",
                  i.body_length, i.decrypt_length, i.within_limits != 0 ? "true" : "false",
                  i.last_byte, hlqvr_padding_name(i.padding), i.text_length,
                  status_word(i.text_status), status_word(i.open_status));
    out += num;
    return {};
  }
  if (i.is_envelope == 0) {
    out += "envelope=no opens=not-an-envelope";
    return {};
  }
  std::snprintf(num, sizeof num, "envelope=yes filler=%d", i.filler_count);
  out += num;
  if (i.fields_inside == 0) {
    out += " fields=outside opens=outside-limits";
    return {};
  }
  out += " iv=" + printable(i.iv_text) + " key=" + printable(i.key_text);
  std::snprintf(num, sizeof num, " body=%zu decrypt=%zu within-limits=%s", i.body_length,
                i.decrypt_length, i.within_limits != 0 ? "yes" : "no");
  out += num;
  if (i.within_limits != 0) {
    std::snprintf(num, sizeof num, " last-byte=%d padding=%s text-bytes=%zu text=%s", i.last_byte,
                  hlqvr_padding_name(i.padding), i.text_length, status_word(i.text_status));
    out += num;
  }
  out += " opens=";
  out += status_word(i.open_status);
  return {};
}

}  // namespace

outcome run_item(std::string_view item, const options& o, std::string& out) {
  if (item.size() > longest_item(o)) {
    return {too_long_message(o)};
  }
  switch (o.cmd) {
    case command::seal:
      return seal_item(item, o, out);
    case command::open:
      return open_item(item, o, out);
    case command::inspect:
      break;
  }
  return inspect_item(item, o, out);
}

std::size_t longest_item(const options& o) {
  if (o.cmd != command::seal) {
    return longest_envelope;
  }
  return o.raw ? 2 * std::size_t{HLQVR_MAX_TEXT_BYTES} : std::size_t{HLQVR_MAX_TEXT_BYTES};
}

std::string too_long_message(const options& o) {
  const char* what = o.cmd != command::seal ? "envelope" : o.raw ? "text in hexadecimal" : "text";
  return "longer than the longest " + std::string(what) + " (" + std::to_string(longest_item(o)) +
         " bytes)";
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // A run that goes out as it stands: anything but quotes, backslashes and
    // control characters (bytes of multi-byte sequences are all 0x80 and up).
    std::size_t run = i;
    while (run < text.size() && static_cast<unsigned char>(text[run]) >= 0x20U &&
           text[run] != '"' && text[run] != '\\') {
      ++run;
    }
    out.append(text.substr(i, run - i));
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
    i = run + 1;
  }
  out += '"';
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20U && b < 0x7fU && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += hex_digits[b >> 4U];
      out += hex_digits[b & 15U];
    }
  }
  return out;
}

}  // namespace hlqvr::cli
