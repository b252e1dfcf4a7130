// hlqvr: seal texts into envelopes, open envelopes, and inspect them, from a
// shell or a script, one item per line, on several threads, answering each
// line as it comes. Built on the C API in include/hlqvr/hlqvr.h. The parts:
// cli_options (the command line), cli_items (one item), cli_output (an
// item's line, plain or JSON, and the tool's messages), cli_io (reading
// lines, writing output), cli_queue (the ordered work queue) and cli_cpus
// (the default number of jobs).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "cli_cpus.h"
#include "cli_io.h"
#include "cli_items.h"
#include "cli_options.h"
#include "cli_output.h"
#include "cli_queue.h"

namespace {

using namespace hlqvr::cli;

// The inputs in command-line order, as batches: an argument as one item,
// a file or standard input as its lines, and an input that cannot be read as
// a batch that says why; the inputs after it follow. One file is open at a
// time.
class inputs {
 public:
  explicit inputs(const options& o) : o_(o), longest_(longest_item(o)) {}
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
            unreadable(b);
            close_file();
            return true;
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
        b.what = batch::kind::argument;
        b.input = in.value;
        b.source.clear();
        b.first = ++arguments_;
        return true;
      }
      if (!open(in.value)) {
        unreadable(b);
        return true;
      }
    }
  }

 private:
  bool open(const std::string& name) {
    if (name == "-") {
      if (stdin_read_) {
        return true;  // read once: a second '-' has no lines left
      }
      stdin_read_ = true;
      current_name_ = "standard input";
      reader_.emplace(STDIN_FILENO, "<stdin>", longest_);
      return true;
    }
    current_name_ = printable(name);
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      return false;
    }
    reader_.emplace(fd_, current_name_, longest_);
    return true;
  }

  void close_file() {
    reader_.reset();
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  // Fills b with the current input's name and errno's reason.
  void unreadable(batch& b) const {
    b.what = batch::kind::unreadable;
    b.input = current_name_ + ": " + std::strerror(errno);
    b.source = current_name_;
  }

  const options& o_;
  std::size_t longest_;
  std::size_t at_ = 0;
  std::size_t arguments_ = 0;
  bool stdin_read_ = false;
  int fd_ = -1;
  std::string current_name_;
  std::optional<line_reader> reader_;
};

int show(const char* text) {
  if (const int e = write_all(STDOUT_FILENO, text); e != 0) {
    std::fprintf(stderr, "hlqvr: cannot write the output: %s\n", std::strerror(e));
    return 2;
  }
  return 0;
}

// Runs step, and ends the run through out when memory runs out in it (or
// anything else is thrown): on the workers' and the writer's threads, where
// an exception would otherwise end the process with an abort.
template <typename Step>
void guarded(writer& out, Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (const std::bad_alloc&) {
    out.stop("out of memory");
  } catch (const std::length_error&) {
    out.stop("out of memory");
  } catch (const std::exception& e) {
    out.stop(e.what());
  }
}

int run(const options& given) {
  options o = given;
  if (o.jobs == 0) {
    o.jobs = std::min(default_jobs(), max_jobs);
  }
  if (o.verbose) {
    std::fprintf(stderr, "hlqvr: %u %s\n", o.jobs, o.jobs == 1 ? "job" : "jobs");
  }
  inputs in(o);
  writer out(o);
  guarded(out, [&] {
    run_in_order(
        o.jobs,
        [&](batch& b) {
          bool more = false;
          guarded(out, [&] { more = in.next(b); });
          return more;
        },
        [&](batch& b) { guarded(out, [&] { work(b, o); }); },
        [&](batch& b) { guarded(out, [&] { out.write(b); }); });
  });
  out.finish();
  return out.status();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const parsed p = parse_command_line(argc, argv);
    if (const auto* e = std::get_if<usage_error>(&p)) {
      std::fprintf(stderr, "hlqvr: %s (hlqvr --help shows the usage)\n", e->message.c_str());
      return 2;
    }
    if (const auto* a = std::get_if<answer>(&p)) {
      return show(*a == answer::help ? usage_text : version_text);
    }
    return run(std::get<options>(p));
  } catch (const std::bad_alloc&) {
    std::fputs("hlqvr: out of memory\n", stderr);
  } catch (const std::length_error&) {
    std::fputs("hlqvr: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hlqvr: %s\n", e.what());
  }
  return 2;
}
