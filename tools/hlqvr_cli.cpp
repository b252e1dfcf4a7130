// hlqvr: seal texts into envelopes, open envelopes, and inspect them, from a
// shell or a script, one item per line, on several threads, answering each
// line as it comes. Built on the C API in include/hlqvr/hlqvr.h. The parts:
// cli_options (the command line), cli_items (one item), cli_output (an
// item's line, plain or JSON, and the tool's messages), cli_io (reading
// lines, writing output), cli_queue (the ordered work queue) and cli_cpus
// (the default number of jobs).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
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
// a batch that says why; the inputs after it follow. A regular file of
// several ranges comes as its ranges, which the workers read (from where
// standard input stands, for standard input), then as the lines that begin
// past them, should it have grown since it was opened; any other input is
// read here, in turn. One file is open at a time, but for those whose
// ranges are still to be worked.
class inputs {
 public:
  explicit inputs(const options& o) : o_(o), longest_(longest_item(o)) {}
  inputs(const inputs&) = delete;
  inputs& operator=(const inputs&) = delete;
  inputs(inputs&&) = delete;
  inputs& operator=(inputs&&) = delete;
  ~inputs() { close_file(); }

  bool next(batch& b) {
    b.file.reset();
    b.too_long_last = false;
    b.starts_input = false;  // until an input is opened, whose first batch it is
    for (;;) {
      if (next_range_ < ranges_end_) {
        if (!file_->failed) {
          b.what = batch::kind::lines;
          b.source = source_;
          b.file = file_;
          b.offset = next_range_;
          b.line_before = next_range_ != ranges_start_;
          next_range_ += range_bytes;
          return true;
        }
        ranges_end_ = next_range_;  // the workers stop at a range that cannot be read
        close_file();
      }
      if (file_ && !reader_ && !file_->failed) {
        read_after_ranges();
      }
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
      close_file();
      if (at_ == o_.inputs.size()) {
        return false;
      }
      const input& in = o_.inputs[at_++];
      b.starts_input = true;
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
      source_ = "<stdin>";
      file_ = std::make_shared<ranged_file>(STDIN_FILENO, false, current_name_);
    } else {
      current_name_ = printable(name);
      source_ = current_name_;
      const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        return false;
      }
      file_ = std::make_shared<ranged_file>(fd, true, current_name_);
    }
    struct stat st {};
    const off_t at = lseek(file_->fd, 0, SEEK_CUR);
    if (fstat(file_->fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 &&
        st.st_size - at >= static_cast<off_t>(2 * range_bytes)) {
      ranges_start_ = static_cast<std::uint64_t>(at);
      next_range_ = ranges_start_;
      ranges_end_ = static_cast<std::uint64_t>(st.st_size);
      return true;
    }
    reader_.emplace(file_->fd, source_, longest_);
    return true;
  }

  // The lines that begin past the ranges, read in turn: from the last byte
  // of the ranges, a line feed there or the end of the line it is in.
  void read_after_ranges() {
    if (lseek(file_->fd, static_cast<off_t>(next_range_ - 1), SEEK_SET) < 0) {
      close_file();
      return;
    }
    reader_.emplace(file_->fd, source_, longest_, true);
  }

  void close_file() {
    reader_.reset();
    file_.reset();
    next_range_ = 0;
    ranges_end_ = 0;
  }

  // Fills b with the current input's name and errno's reason.
  void unreadable(batch& b) const {
    b.error = errno;
    b.what = batch::kind::unreadable;
    b.input = current_name_;
    b.source = current_name_;
  }

  const options& o_;
  std::size_t longest_;
  std::size_t at_ = 0;
  std::size_t arguments_ = 0;
  bool stdin_read_ = false;
  std::shared_ptr<ranged_file> file_;
  std::string current_name_;
  std::string source_;
  std::uint64_t ranges_start_ = 0;
  std::uint64_t next_range_ = 0;  // the ranges still to be handed out
  std::uint64_t ranges_end_ = 0;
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
