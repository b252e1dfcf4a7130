// hlqvr: seal texts into envelopes, open envelopes, and inspect them, from a
// shell or a script, one item per line, on several threads, answering each
// line as it comes. Built on the C API in include/hlqvr/hlqvr.h. The parts:
// cli_options (the command line), cli_items (one item), cli_io (reading
// lines, writing output) and cli_queue (the ordered work queue).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "cli_io.h"
#include "cli_items.h"
#include "cli_options.h"
#include "cli_queue.h"

namespace {

using namespace hlqvr::cli;

// The inputs in command-line order, as batches: an argument as one item,
// a file or standard input as its lines. Stops at an input that cannot be
// read, and says which.
class inputs {
 public:
  explicit inputs(const options& o) : o_(o) {}
  inputs(const inputs&) = delete;
  inputs& operator=(const inputs&) = delete;
  inputs(inputs&&) = delete;
  inputs& operator=(inputs&&) = delete;
  ~inputs() { close_file(); }

  bool next(batch& b) {
    for (;;) {
      if (reader_) {
        switch (reader_->next(b)) {
          case line_reader::status::batch:
            return true;
          case line_reader::status::failed:
            fail(current_name_);
            return false;
          case line_reader::status::end:
            close_file();
            break;
        }
      }
      if (at_ == o_.inputs.size()) {
        return false;
      }
      const input& in = o_.inputs[at_++];
      if (in.what == input::kind::argument) {
        b.input = in.value;
        b.one_item = true;
        b.source.clear();
        b.first = ++arguments_;
        return true;
      }
      if (!open(in.value)) {
        return false;
      }
    }
  }

  // The input that could not be read, with why, if one could not.
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

 private:
  bool open(const std::string& name) {
    if (name == "-") {
      if (stdin_read_) {
        return true;  // read once: a second '-' has no lines left
      }
      stdin_read_ = true;
      current_name_ = "standard input";
      reader_.emplace(STDIN_FILENO, "<stdin>");
      return true;
    }
    current_name_ = printable(name);
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      fail(current_name_);
      return false;
    }
    reader_.emplace(fd_, current_name_);
    return true;
  }

  void close_file() {
    reader_.reset();
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  void fail(const std::string& name) { failure_ = name + ": " + std::strerror(errno); }

  const options& o_;
  std::size_t at_ = 0;
  std::size_t arguments_ = 0;
  bool stdin_read_ = false;
  int fd_ = -1;
  std::string current_name_;
  std::optional<line_reader> reader_;
  std::optional<std::string> failure_;
};

int show(const char* text) {
  write_all(STDOUT_FILENO, text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const parsed p = parse_command_line(argc, argv);
  if (const auto* e = std::get_if<usage_error>(&p)) {
    std::fprintf(stderr, "hlqvr: %s (hlqvr --help shows the usage)\n", e->message.c_str());
    return 2;
  }
  if (const auto* a = std::get_if<answer>(&p)) {
    return show(*a == answer::help ? usage_text : version_text);
  }
  options o = std::get<options>(p);
  if (o.jobs == 0) {
    o.jobs = std::max(1U, std::thread::hardware_concurrency());
  }

  inputs in(o);
  writer out(o);
  run_in_order(
      o.jobs, [&](batch& b) { return in.next(b); }, [&](batch& b) { work(b, o); },
      [&](batch& b) { out.write(b); });
  out.finish();
  if (in.failure()) {
    std::fprintf(stderr, "hlqvr: cannot read %s\n", in.failure()->c_str());
    return 2;
  }
  return out.any_failed() ? 1 : 0;
}
