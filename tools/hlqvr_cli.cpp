// hlqvr: seal texts into envelopes, open envelopes, and inspect them, from a
// shell or a script, one item per line, on several threads. Built on the C
// API in include/hlqvr/hlqvr.h. Run `hlqvr --help` for the usage.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
#include <span>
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
    "--file reads the lines of a file, after the arguments. With no items and\n"
    "no files, standard input is read. Each item gives one line of output, in\n"
    "input order; an item that fails gives an empty line (a JSON object with\n"
    "\"ok\": false under --json) and a message on standard error naming its\n"
    "file and line.\n"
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

// Each command appends an item's output line (without its newline) to out
// and returns an empty string, or appends nothing and returns the error.
using error_text = std::string;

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
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0x20U && b < 0x7fU) {  // printable ASCII, the common case
      ++i;
      continue;
    }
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
    // Printable ASCII but quotes and backslashes goes out as it is.
    std::size_t run = i;
    while (run < utf8.size() && static_cast<unsigned char>(utf8[run]) >= 0x20U &&
           static_cast<unsigned char>(utf8[run]) < 0x7fU && utf8[run] != '"' && utf8[run] != '\\') {
      ++run;
    }
    out.append(utf8.substr(i, run - i));
    if (run == utf8.size()) {
      break;
    }
    i = run;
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

error_text seal_one(std::string_view in, const options& o, std::string& out) {
  std::string bytes;
  std::string_view text = in;
  if (o.raw) {
    const auto decoded = from_hex(in);
    if (!decoded) {
      return "not hexadecimal bytes";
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
    return s == HLQVR_TEXT_NOT_WELL_FORMED && !o.raw ? "text not well-formed UTF-8"
                                                     : hlqvr_status_text(s);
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

error_text open_one(std::string_view in, const options& o, std::string& out) {
  char* text = nullptr;
  std::size_t len = 0;
  const hlqvr_status s = hlqvr_open(in.data(), in.size(), o.raw ? HLQVR_RAW : 0U, &text, &len);
  const api_text owned(text);
  if (s != HLQVR_OK) {
    error_text e = hlqvr_status_text(s);
    if (s == HLQVR_LONE_SURROGATE) {
      e += ", which UTF-8 cannot carry (--raw gives its bytes)";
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
  if (const auto cp = first_control(t)) {
    return "the text holds the control character " + code_point_name(*cp) +
           ", which a line cannot carry (--json escapes it)";
  }
  out.append(t);
  return {};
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
error_text inspect_one(std::string_view in, const options& o, std::string& out) {
  hlqvr_inspection i{};
  const hlqvr_status s = hlqvr_inspect(in.data(), in.size(), &i);
  if (s != HLQVR_OK) {
    return hlqvr_status_text(s);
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
                  i.last_byte, padding_name(i.padding), i.text_length, status_word(i.text_status),
                  status_word(i.open_status));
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
                  padding_name(i.padding), i.text_length, status_word(i.text_status));
    out += num;
  }
  out += " opens=";
  out += status_word(i.open_status);
  return {};
}

error_text run_one(std::string_view in, const options& o, std::string& out) {
  switch (o.cmd) {
    case command::seal:
      return seal_one(in, o, out);
    case command::open:
      return open_one(in, o, out);
    case command::inspect:
      break;
  }
  return inspect_one(in, o, out);
}

// ---- input, batches and output ---------------------------------------------

// The bytes of one input: a file mapped into memory, or what was read from
// a pipe or standard input.
class input_bytes {
 public:
  input_bytes() = default;
  input_bytes(const input_bytes&) = delete;
  input_bytes& operator=(const input_bytes&) = delete;
  input_bytes(input_bytes&&) = delete;
  input_bytes& operator=(input_bytes&&) = delete;
  ~input_bytes() {
    if (mapped_ != nullptr) {
      munmap(mapped_, size_);
    }
  }

  // False, with errno set, when the input cannot be read.
  bool load(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      size_ = static_cast<std::size_t>(st.st_size);
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        mapped_ = p;
        return true;
      }
      size_ = 0;
    }
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0) {
        return true;
      }
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      read_.append(buf, static_cast<std::size_t>(n));
    }
  }

  [[nodiscard]] std::string_view view() const {
    return mapped_ != nullptr ? std::string_view(static_cast<const char*>(mapped_), size_)
                              : std::string_view(read_);
  }

 private:
  void* mapped_ = nullptr;
  std::size_t size_ = 0;
  std::string read_;
};

// A run of whole lines of one input, worked on by one thread: their output
// lines, how many lines there were, and the errors of those that failed.
struct batch {
  std::string_view lines;
  std::string out;
  std::size_t count = 0;
  std::vector<std::pair<std::size_t, error_text>> errors;  // line within the batch, message
};

// Runs one item and appends its line, or its failure, to b.
void run_into(std::string_view text, const options& o, batch& b, std::size_t index) {
  error_text e = run_one(text, o, b.out);
  if (!e.empty()) {
    if (o.json) {
      b.out += "{\"ok\":false,\"error\":";
      append_json_string(b.out, e);
      b.out += '}';
    }
    b.errors.emplace_back(index, std::move(e));
  }
  b.out += '\n';
}

// Works through a batch's lines: "\n" or "\r\n" ends a line, and a last line
// without its end counts too.
void run_lines(batch& b, const options& o) {
  // On a batch of its own, so that threads on neighbouring batches do not
  // write to one cache line item after item; moved into place at the end.
  batch local;
  local.out.swap(b.out);
  local.out.clear();
  const std::string_view s = b.lines;
  for (std::size_t start = 0; start < s.size();) {
    const std::size_t nl = s.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl;
    const std::size_t next = nl == std::string_view::npos ? s.size() : nl + 1;
    if (end > start && s[end - 1] == '\r') {
      --end;
    }
    run_into(s.substr(start, end - start), o, local, local.count++);
    start = next;
  }
  b.out.swap(local.out);
  b.errors.swap(local.errors);
  b.count = local.count;
}

// Output that cannot be written is lost, and the run with it: there is no
// point working on (other threads may be), and a success would be a lie.
[[noreturn]] void output_lost() {
  std::fprintf(stderr, "hlqvr: cannot write the output: %s\n", std::strerror(errno));
  std::_Exit(2);
}

// Where the output and the messages go, and how far the run has come.
struct sink {
  bool failed = false;
  std::size_t items = 0;
  bool progress = isatty(STDERR_FILENO) != 0;
  bool shown = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Writes a batch's lines, and its errors as "SOURCE:LINE: message", or
  // "argument N: message" for items given as arguments (no source).
  void write(const batch& b, const std::string* source, std::size_t first) {
    if (std::fwrite(b.out.data(), 1, b.out.size(), stdout) != b.out.size()) {
      output_lost();
    }
    for (const auto& [i, e] : b.errors) {
      failed = true;
      if (source != nullptr) {
        std::fprintf(stderr, "hlqvr: %s:%zu: %s\n", source->c_str(), first + i, e.c_str());
      } else {
        std::fprintf(stderr, "hlqvr: argument %zu: %s\n", first + i, e.c_str());
      }
    }
    items += b.count;
    if (progress && std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
      std::fprintf(stderr, "\rhlqvr: %zu items", items);
      shown = true;
    }
  }
};

// All lines of one input, in batches of about 64 KiB ending at line ends.
// With more than one job, that many threads take the batches in turn, one of
// them this thread, which also writes each finished batch in order; no batch
// is taken more than a window ahead of the writing, which bounds the memory.
void run_input(std::string_view data, const std::string& source, const options& o, sink& out) {
  constexpr std::size_t batch_bytes = std::size_t{1} << 16;
  std::vector<batch> batches;
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t end = std::min(data.size(), pos + batch_bytes);
    const std::size_t nl = end == data.size() ? end : data.find('\n', end - 1);
    end = nl == std::string_view::npos ? data.size() : std::min(data.size(), nl + 1);
    batches.emplace_back().lines = data.substr(pos, end - pos);
    pos = end;
  }
  // Output buffers, reused: batch i writes into ring[i % window], which the
  // writer hands back once batch i - window is out.
  const std::size_t window = o.jobs == 1 ? 1 : 8 * std::size_t{o.jobs};
  std::vector<std::string> ring(window);
  std::size_t line = 1;
  const auto write = [&](std::size_t i) {
    batch& b = batches[i];
    out.write(b, &source, line);
    line += b.count;
    b.out.swap(ring[i % window]);
  };
  const auto run = [&](std::size_t i) {
    batches[i].out.swap(ring[i % window]);
    run_lines(batches[i], o);
  };
  if (o.jobs == 1) {
    for (std::size_t i = 0; i < batches.size(); ++i) {
      run(i);
      write(i);
    }
    return;
  }

  // 32-bit atomics: those the kernel's futex waits on directly.
  std::vector<std::atomic<std::uint32_t>> done(batches.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint32_t> written{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < batches.size();) {
      for (std::uint32_t w = written.load(); i >= w + window; w = written.load()) {
        written.wait(w);
      }
      run(i);
      done[i].store(1);
      done[i].notify_one();
    }
  };
  // jobs - 1 workers; this thread writes the batches in order and, while the
  // next one to write is not finished, works on one itself.
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < o.jobs; ++t) {
    threads.emplace_back(work);
  }
  for (std::size_t i = 0; i < batches.size();) {
    if (done[i].load() != 0) {
      write(i);
      written.store(static_cast<std::uint32_t>(++i));
      written.notify_all();
      continue;
    }
    std::size_t mine = next.load();
    if (mine < batches.size() && mine < i + window &&
        next.compare_exchange_strong(mine, mine + 1)) {
      run(mine);
      done[mine].store(1);
      continue;
    }
    done[i].wait(0);
  }
  for (auto& t : threads) {
    t.join();
  }
}

int show_help() {
  if (std::fputs(usage_text, stdout) < 0 || std::fflush(stdout) != 0) {
    output_lost();
  }
  return 0;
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
    return show_help();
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
      return show_help();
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
  sink out;
  bool stdin_read = false;
  std::size_t arg_number = 0;
  batch args;  // arguments, one item each
  const auto flush_args = [&] {
    if (args.count != 0) {
      out.write(args, nullptr, arg_number - args.count + 1);
      args = batch{};
    }
  };
  const auto run_file = [&](const std::string& name) -> bool {
    flush_args();
    input_bytes bytes;
    if (name == "-") {
      if (stdin_read) {
        return true;
      }
      stdin_read = true;
      if (!bytes.load(STDIN_FILENO)) {
        return false;
      }
      run_input(bytes.view(), "<stdin>", o, out);
      return true;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    const bool ok = bytes.load(fd);
    close(fd);
    if (ok) {
      run_input(bytes.view(), printable(name), o, out);
    }
    return ok;
  };
  for (const auto& it : o.items) {
    if (it == "-") {
      if (!run_file(it)) {
        std::fprintf(stderr, "hlqvr: cannot read standard input: %s\n", std::strerror(errno));
        return 2;
      }
      continue;
    }
    ++arg_number;
    run_into(it, o, args, args.count++);
  }
  flush_args();
  for (const auto& name : o.files) {
    if (!run_file(name)) {
      std::fprintf(stderr, "hlqvr: %s: %s\n", printable(name).c_str(), std::strerror(errno));
      return 2;
    }
  }
  if (out.shown) {
    std::fprintf(stderr, "\n");
  }
  // A write that failed inside stdio's buffering shows only in its error flag.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    output_lost();
  }
  return out.failed ? 1 : 0;
}
