// hlqvr: seal texts into envelopes, open envelopes, and inspect them, from a
// shell or a script, one item per line, on several threads. Built on the C
// API in include/hlqvr/hlqvr.h. Run `hlqvr --help` for the usage.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hlqvr/hlqvr.h"

namespace {

constexpr const char* usage_text =
    "usage: hlqvr seal|open|inspect [OPTIONS] [ITEM...]\n"
    "\n"
    "  seal     seal each text into an envelope\n"
    "  open     open each envelope into its text\n"
    "  inspect  show each envelope's fields and what opening it gives\n"
    "\n"
    "Items are the arguments; '-' stands for the lines of standard input, and\n"
    "--file reads the lines of a file. With no items and no files, standard\n"
    "input is read. Each item gives one line of output, in input order; an\n"
    "item that fails gives an empty line (a JSON object with \"ok\": false under\n"
    "--json) and a message on standard error naming its file and line.\n"
    "\n"
    "Texts are UTF-8. Sealing hands the text over as a Java VM would (U+0000\n"
    "as C0 80, a supplementary character as its surrogate pair) and opening\n"
    "turns it back, however the envelope was sealed. A text that a line cannot\n"
    "carry safely is an error in plain output: one with a control character\n"
    "(use --json, which escapes it) or a lone surrogate (use --raw).\n"
    "\n"
    "options:\n"
    "  -f, --file FILE  read items from FILE, one per line ('-': standard input)\n"
    "      --json       write JSON Lines: one object per item\n"
    "      --raw        seal and open the enveloped bytes as they are, written\n"
    "                   as hexadecimal, with no conversion\n"
    "  -j, --jobs N     work on N threads (default: the machine's cores)\n"
    "  -h, --help       show this help\n"
    "\n"
    "Exit status: 0 when every item succeeded, 1 when any failed, 2 for a\n"
    "usage error or an input that cannot be read.\n";

enum class command { seal, open, inspect };

struct options {
  command cmd = command::seal;
  bool json = false;
  bool raw = false;
  unsigned jobs = 0;
  std::vector<std::string> items;  // arguments; "-" reads standard input
  std::vector<std::string> files;  // --file
};

// One item and where it came from, for messages.
struct item {
  std::string_view text;
  const char* source;  // file name, or null for an argument
  std::size_t number;  // line, or argument number
};

struct result {
  std::string out;    // the output line, without its newline
  std::string error;  // empty when the item succeeded
};

// ---- text helpers ----------------------------------------------------------

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += hex_digits[b >> 4U];
    out += hex_digits[b & 15U];
  }
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = hex[i + j];
      const char* d = std::strchr(hex_digits, c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
      if (c == '\0' || d == nullptr) {
        return std::nullopt;
      }
      v = (v * 16) + static_cast<int>(d - hex_digits);
    }
    out += static_cast<char>(v);
  }
  return out;
}

// Decodes one UTF-8 sequence of a text already known to be well-formed.
std::uint32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = [&](std::size_t j) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + j]));
  };
  const std::uint32_t lead = b(0);
  if (lead < 0x80U) {
    len = 1;
    return lead;
  }
  if (lead < 0xe0U) {
    len = 2;
    return ((lead & 0x1fU) << 6U) | (b(1) & 0x3fU);
  }
  if (lead < 0xf0U) {
    len = 3;
    return ((lead & 0x0fU) << 12U) | ((b(1) & 0x3fU) << 6U) | (b(2) & 0x3fU);
  }
  len = 4;
  return ((lead & 0x07U) << 18U) | ((b(1) & 0x3fU) << 12U) | ((b(2) & 0x3fU) << 6U) |
         (b(3) & 0x3fU);
}

bool is_control(std::uint32_t cp) { return cp < 0x20U || (cp >= 0x7fU && cp < 0xa0U); }

// The first control character of a UTF-8 text, if any: such a character
// could end the line or drive the terminal.
std::optional<std::uint32_t> first_control(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t len = 1;
    const std::uint32_t cp = code_point_at(utf8, i, len);
    if (is_control(cp)) {
      return cp;
    }
    i += len;
  }
  return std::nullopt;
}

// A JSON string of a UTF-8 text: quotes, backslashes and control characters
// escaped, everything else as it is.
void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t len = 1;
    const std::uint32_t cp = code_point_at(utf8, i, len);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (is_control(cp)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(utf8.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Bytes that may not be UTF-8 (a damaged envelope's fields) as printable
// ASCII: other bytes as \xHH.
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

std::string code_point_name(std::uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

struct freed {
  void operator()(char* p) const { hlqvr_free(p); }
};
using api_text = std::unique_ptr<char, freed>;

// ---- the three commands ----------------------------------------------------

result seal_one(std::string_view in, const options& o) {
  result r;
  std::string bytes;
  std::string_view text = in;
  if (o.raw) {
    const auto decoded = from_hex(in);
    if (!decoded) {
      r.error = "not hexadecimal bytes";
      return r;
    }
    bytes = *decoded;
    text = bytes;
  }
  char* env = nullptr;
  std::size_t env_len = 0;
  const hlqvr_status s =
      hlqvr_seal(text.data(), text.size(), o.raw ? HLQVR_RAW : 0U, &env, &env_len);
  const api_text owned(env);
  if (s != HLQVR_OK) {
    r.error = s == HLQVR_TEXT_NOT_WELL_FORMED && !o.raw ? "text not well-formed UTF-8"
                                                        : hlqvr_status_text(s);
    return r;
  }
  const std::string_view envelope(env, env_len);
  if (o.json) {
    r.out = "{\"ok\":true,\"envelope\":\"";
    r.out.append(envelope);  // printable ASCII, nothing to escape
    r.out += "\"}";
  } else {
    r.out.assign(envelope);
  }
  return r;
}

result open_one(std::string_view in, const options& o) {
  result r;
  char* text = nullptr;
  std::size_t len = 0;
  const hlqvr_status s = hlqvr_open(in.data(), in.size(), o.raw ? HLQVR_RAW : 0U, &text, &len);
  const api_text owned(text);
  if (s != HLQVR_OK) {
    r.error = hlqvr_status_text(s);
    if (s == HLQVR_LONE_SURROGATE) {
      r.error += ", which UTF-8 cannot carry (--raw gives its bytes)";
    }
    return r;
  }
  const std::string_view t(text, len);
  if (o.raw) {
    if (o.json) {
      r.out = "{\"ok\":true,\"bytes\":\"";
      append_hex(r.out, t);
      r.out += "\"}";
    } else {
      append_hex(r.out, t);
    }
    return r;
  }
  if (o.json) {
    r.out = "{\"ok\":true,\"text\":";
    append_json_string(r.out, t);
    r.out += '}';
    return r;
  }
  if (const auto cp = first_control(t)) {
    r.error = "the text holds the control character " + code_point_name(*cp) +
              ", which a line cannot carry (--json escapes it)";
    return r;
  }
  r.out.assign(t);
  return r;
}

const char* padding_name(hlqvr_padding p) {
  switch (p) {
    case HLQVR_PADDING_CUT_FILL:
      return "cut-fill";
    case HLQVR_PADDING_CUT_BLOCK:
      return "cut-block";
    case HLQVR_PADDING_KEPT_BLOCK:
      return "kept-block";
    case HLQVR_PADDING_NONE:
      return "none";
    case HLQVR_PADDING_NOT_REACHED:
      break;
  }
  return "not-reached";
}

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
result inspect_one(std::string_view in, const options& o) {
  result r;
  hlqvr_inspection i{};
  const hlqvr_status s = hlqvr_inspect(in.data(), in.size(), &i);
  if (s != HLQVR_OK) {
    r.error = hlqvr_status_text(s);
    return r;
  }
  char num[256];
  if (o.json) {
    std::snprintf(num, sizeof num,
                  "{\"ok\":true,\"envelope\":%s,\"filler_count\":%d,\"fields_inside\":%s,",
                  i.is_envelope != 0 ? "true" : "false", i.filler_count,
                  i.fields_inside != 0 ? "true" : "false");
    r.out = num;
    r.out += "\"iv_text\":";
    append_json_string(r.out, printable(i.iv_text));
    r.out += ",\"key_text\":";
    append_json_string(r.out, printable(i.key_text));
    std::snprintf(num, sizeof num,
                  ",\"body_length\":%zu,\"decrypt_length\":%zu,\"within_limits\":%s,"
                  "\"last_byte\":%d,\"padding\":\"%s\",\"text_length\":%zu,\"text\":\"%s\","
                  "\"opens\":\"%s\"}",
                  i.body_length, i.decrypt_length, i.within_limits != 0 ? "true" : "false",
                  i.last_byte, padding_name(i.padding), i.text_length, status_word(i.text_status),
                  status_word(i.open_status));
    r.out += num;
    return r;
  }
  if (i.is_envelope == 0) {
    r.out = "envelope=no opens=not-an-envelope";
    return r;
  }
  std::snprintf(num, sizeof num, "envelope=yes filler=%d", i.filler_count);
  r.out = num;
  if (i.fields_inside == 0) {
    r.out += " fields=outside opens=outside-limits";
    return r;
  }
  r.out += " iv=" + printable(i.iv_text) + " key=" + printable(i.key_text);
  std::snprintf(num, sizeof num, " body=%zu decrypt=%zu within-limits=%s", i.body_length,
                i.decrypt_length, i.within_limits != 0 ? "yes" : "no");
  r.out += num;
  if (i.within_limits != 0) {
    std::snprintf(num, sizeof num, " last-byte=%d padding=%s text-bytes=%zu text=%s", i.last_byte,
                  padding_name(i.padding), i.text_length, status_word(i.text_status));
    r.out += num;
  }
  r.out += " opens=";
  r.out += status_word(i.open_status);
  return r;
}

result run_one(std::string_view in, const options& o) {
  switch (o.cmd) {
    case command::seal:
      return seal_one(in, o);
    case command::open:
      return open_one(in, o);
    case command::inspect:
      break;
  }
  return inspect_one(in, o);
}

// ---- input, batches and output ---------------------------------------------

// Reads a whole stream; false when it cannot be read.
bool read_all(std::FILE* f, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
    if (n < sizeof buf) {
      return std::ferror(f) == 0;
    }
  }
}

// Splits into lines: "\n" or "\r\n" ends a line; a last line without its
// end counts too.
void split_lines(const std::string& data, const char* source, std::vector<item>& items) {
  std::size_t number = 0;
  for (std::size_t start = 0; start < data.size();) {
    std::size_t end = data.find('\n', start);
    const std::size_t next = end == std::string::npos ? data.size() : end + 1;
    if (end == std::string::npos) {
      end = data.size();
    }
    if (end > start && data[end - 1] == '\r') {
      --end;
    }
    items.push_back({std::string_view(data).substr(start, end - start), source, ++number});
    start = next;
  }
}

void process(const std::vector<item>& items, std::vector<result>& results, const options& o) {
  results.assign(items.size(), result{});
  const std::size_t workers =
      std::min<std::size_t>(o.jobs, std::max<std::size_t>(items.size() / 64, 1));
  std::atomic<std::size_t> next{0};
  constexpr std::size_t batch = 256;
  const auto work = [&] {
    for (std::size_t start; (start = next.fetch_add(batch)) < items.size();) {
      const std::size_t end = std::min(items.size(), start + batch);
      for (std::size_t i = start; i < end; ++i) {
        results[i] = run_one(items[i].text, o);
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < workers; ++t) {
    threads.emplace_back(work);
  }
  work();
  for (auto& t : threads) {
    t.join();
  }
}

void write_results(const std::vector<item>& items, const std::vector<result>& results,
                   const options& o, std::string& out, bool& failed) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const result& r = results[i];
    if (r.error.empty()) {
      out += r.out;
    } else {
      failed = true;
      const item& it = items[i];
      if (it.source != nullptr) {
        std::fprintf(stderr, "hlqvr: %s:%zu: %s\n", it.source, it.number, r.error.c_str());
      } else {
        std::fprintf(stderr, "hlqvr: argument %zu: %s\n", it.number, r.error.c_str());
      }
      if (o.json) {
        out += "{\"ok\":false,\"error\":";
        append_json_string(out, r.error);
        out += '}';
      }
    }
    out += '\n';
  }
}

int usage_error(const char* message) {
  std::fprintf(stderr, "hlqvr: %s\n%s", message, usage_text);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (argc < 2) {
    return usage_error("no command");
  }
  const std::string_view cmd = argv[1];
  if (cmd == "-h" || cmd == "--help") {
    std::fputs(usage_text, stdout);
    return 0;
  }
  if (cmd == "seal") {
    o.cmd = command::seal;
  } else if (cmd == "open") {
    o.cmd = command::open;
  } else if (cmd == "inspect") {
    o.cmd = command::inspect;
  } else {
    return usage_error("unknown command");
  }
  bool only_items = false;
  for (int a = 2; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (only_items || arg == "-" || arg.empty() || arg[0] != '-') {
      o.items.emplace_back(arg);
    } else if (arg == "--") {
      only_items = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usage_text, stdout);
      return 0;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--raw") {
      o.raw = true;
    } else if ((arg == "-f" || arg == "--file") && a + 1 < argc) {
      o.files.emplace_back(argv[++a]);
    } else if ((arg == "-j" || arg == "--jobs") && a + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++a], &end, 10);
      if (*end != '\0' || n < 1 || n > 1024) {
        return usage_error("--jobs wants a number from 1 to 1024");
      }
      o.jobs = static_cast<unsigned>(n);
    } else {
      return usage_error(("unknown option or missing value: " + std::string(arg)).c_str());
    }
  }
  if (o.raw && o.cmd == command::inspect) {
    return usage_error("--raw is for seal and open");
  }
  if (o.jobs == 0) {
    o.jobs = std::max(1U, std::thread::hardware_concurrency());
  }
  if (o.items.empty() && o.files.empty()) {
    o.items.emplace_back("-");
  }

  // The inputs in order: arguments as they come, '-' and files as their lines.
  struct input {
    std::string data;
    std::string name;
    bool lines;
  };
  std::vector<input> inputs;
  std::size_t arg_number = 0;
  bool stdin_read = false;
  const auto add_file = [&](const std::string& name) -> bool {
    if (name == "-") {
      if (stdin_read) {
        return true;
      }
      stdin_read = true;
      inputs.push_back({"", "<stdin>", true});  // NOLINT(modernize-use-emplace)
      return read_all(stdin, inputs.back().data);
    }
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
      return false;
    }
    inputs.push_back({"", printable(name), true});
    const bool ok = read_all(f, inputs.back().data);
    std::fclose(f);
    return ok;
  };
  for (const auto& it : o.items) {
    ++arg_number;
    if (it == "-") {
      if (!add_file(it)) {
        std::fprintf(stderr, "hlqvr: cannot read standard input\n");
        return 2;
      }
    } else {
      inputs.push_back({it, std::to_string(arg_number), false});
    }
  }
  for (const auto& name : o.files) {
    if (!add_file(name)) {
      std::fprintf(stderr, "hlqvr: %s: %s\n", printable(name).c_str(), std::strerror(errno));
      return 2;
    }
  }

  std::vector<item> items;
  for (const auto& in : inputs) {
    if (in.lines) {
      split_lines(in.data, in.name.c_str(), items);
    } else {
      items.push_back({in.data, nullptr, static_cast<std::size_t>(std::stoul(in.name))});
    }
  }

  // Batches of lines: each processed on all threads, then written in order.
  constexpr std::size_t chunk = 1 << 16;
  const bool progress = isatty(STDERR_FILENO) != 0;
  const auto started = std::chrono::steady_clock::now();
  bool failed = false;
  bool shown = false;
  std::vector<result> results;
  std::string out;
  for (std::size_t start = 0; start < items.size(); start += chunk) {
    const std::vector<item> part(
        items.begin() + static_cast<std::ptrdiff_t>(start),
        items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), start + chunk)));
    process(part, results, o);
    out.clear();
    write_results(part, results, o, out, failed);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (progress && std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
      std::fprintf(stderr, "\rhlqvr: %zu of %zu items", start + part.size(), items.size());
      shown = true;
    }
  }
  if (shown) {
    std::fprintf(stderr, "\n");
  }
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "hlqvr: cannot write the output\n");
    return 2;
  }
  return failed ? 1 : 0;
}
