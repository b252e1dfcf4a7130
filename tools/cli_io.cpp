// The tool's input and output: whole lines read in batches, a batch worked,
// and every write checked.

#include "cli_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_items.h"

namespace hlqvr::cli {
namespace {

constexpr std::size_t batch_bytes = std::size_t{1} << 16;

// Where the last line end in s is, or npos. The reader works alone while
// every job waits on it, so it scans with the C library's vector code.
std::size_t last_line_end(std::string_view s) {
  const void* p = memrchr(s.data(), '\n', s.size());
  return p == nullptr ? std::string_view::npos
                      : static_cast<std::size_t>(static_cast<const char*>(p) - s.data());
}

std::size_t line_ends_in(std::string_view s) {
  std::size_t n = 0;
  for (const char* p = s.data(); const char* end = s.data() + s.size();) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (p == nullptr) {
      break;
    }
    ++n;
    ++p;
  }
  return n;
}

// Runs one item and appends its line, or its failure, to b.
void run_into(std::string_view item, const options& o, batch& b) {
  const std::size_t index = b.count++;
  std::string e = run_item(item, o, b.out);
  if (!e.empty()) {
    if (o.json) {
      b.out += "{\"ok\":false,\"error\":";
      append_json_string(b.out, e);
      if (b.one_item) {
        b.out += ",\"argument\":" + std::to_string(b.first + index);
      } else {
        b.out += ",\"file\":";
        append_json_string(b.out, b.source);
        b.out += ",\"line\":" + std::to_string(b.first + index);
      }
      b.out += '}';
    }
    b.errors.emplace_back(index, std::move(e));
  }
  b.out += '\n';
}

}  // namespace

void work(batch& b, const options& o) {
  b.out.clear();
  b.errors.clear();
  b.count = 0;
  if (b.one_item) {
    run_into(b.input, o, b);
    return;
  }
  const std::string_view s = b.input;
  for (std::size_t start = 0; start < s.size();) {
    const std::size_t nl = s.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl;
    const std::size_t next = nl == std::string_view::npos ? s.size() : nl + 1;
    if (end > start && s[end - 1] == '\r') {
      --end;
    }
    run_into(s.substr(start, end - start), o, b);
    start = next;
  }
}

line_reader::line_reader(int fd, std::string source) : fd_(fd), source_(std::move(source)) {
  struct stat st {};
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

line_reader::status line_reader::next(batch& b) {
  // Read into the batch's own buffer, which keeps its capacity from one use
  // to the next.
  std::string& buf = b.input;
  buf.assign(carry_);
  carry_.clear();
  // Read until there is a whole line to hand on: from a regular file, until
  // a batch's worth; from anything else, as soon as one has arrived. Only the
  // bytes just read are searched for a line end (the carried line has none),
  // so a long line costs one pass, not one per read.
  bool line_ended = false;
  while (!end_ && !(line_ended && (!regular_ || buf.size() >= batch_bytes))) {
    const std::size_t had = buf.size();
    buf.resize(had + batch_bytes);
    const ssize_t n = read(fd_, buf.data() + had, batch_bytes);
    const auto got = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    buf.resize(had + got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return status::failed;
    }
    end_ = n == 0;
    line_ended = line_ended || std::memchr(buf.data() + had, '\n', got) != nullptr;
  }
  if (buf.empty()) {
    return status::end;
  }
  // Everything up to the last line end goes; a line not yet ended waits for
  // the next batch, unless the input has ended.
  const std::size_t cut = end_ ? buf.size() : last_line_end(buf) + 1;
  carry_.assign(buf, cut, std::string::npos);
  buf.resize(cut);
  b.one_item = false;
  b.source = source_;
  b.first = line_;
  line_ += line_ends_in(buf) + (buf.back() == '\n' ? 0 : 1);
  return status::batch;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // The run's output is lost, and with it the run: there is no point in
      // working on (other threads may be), and a success would be a lie.
      std::fprintf(stderr, "hlqvr: cannot write the output: %s\n", std::strerror(errno));
      std::_Exit(2);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

writer::writer(const options& o) : progress_(!o.quiet && isatty(STDERR_FILENO) != 0) {}

void writer::write(const batch& b) {
  write_all(STDOUT_FILENO, b.out);
  for (const auto& [i, e] : b.errors) {
    failed_ = true;
    if (b.one_item) {
      std::fprintf(stderr, "hlqvr: argument %zu: %s\n", b.first + i, e.c_str());
    } else {
      std::fprintf(stderr, "hlqvr: %s:%zu: %s\n", b.source.c_str(), b.first + i, e.c_str());
    }
  }
  items_ += b.count;
  if (progress_ && std::chrono::steady_clock::now() - started_ > std::chrono::seconds(1)) {
    std::fprintf(stderr, "\rhlqvr: %zu items", items_);
    shown_ = true;
  }
}

void writer::finish() {
  if (shown_) {
    std::fprintf(stderr, "\n");
  }
}

}  // namespace hlqvr::cli
