// The hlqvr tool's input and output: batches of whole lines read from a file
// or a pipe as they arrive, each batch's items worked, and the output
// written with every write checked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cli_options.h"
#include "hlqvr/hlqvr.h"

namespace hlqvr::cli {

// Some items and what became of them: the whole lines of one input read in
// one go, one item given as an argument, a line too long to keep, or an input
// that could not be read.
struct batch {
  enum class kind { lines, argument, too_long, unreadable };
  kind what = kind::lines;
  std::string input;      // the lines, each ended by "\n" (the last may lack it); the
                          // argument itself, newlines and all; or why the input
                          // could not be read
  std::string source;     // the input's name as messages show it; empty for an argument
  std::size_t first = 0;  // the number of the first line, or of the argument
  std::string out;        // one output line per item
  std::size_t count = 0;  // items worked
  std::vector<std::pair<std::size_t, std::string>> errors;  // item within the batch, message
  bool out_of_memory = false;  // the library ran out of memory on an item

  std::size_t lines = 0;             // how many lines the input holds, as line_reader cut them
  std::vector<std::size_t> lengths;  // and each one's bytes, its line end among them

  // Room for working the lines, kept from one use of the batch to the next.
  std::vector<std::size_t> offsets;    // each result's place in hlqvr_batch's block
  std::vector<hlqvr_status> statuses;  // and each item's status
  std::vector<unsigned char> refused;  // items the tool answers itself, and why
  std::string decoded;                 // seal --raw: the lines' bytes, decoded
  std::vector<std::size_t> decoded_lengths;
};

// Works through a batch's items. Lines, as line_reader cut them, are
// worked by hlqvr_batch, as many in one call as can be (an item the tool
// refuses itself, too long or, for seal --raw, not hexadecimal, is answered
// between calls), their line ends dropped by the library's rule
// (hlqvr_line_length); inspect's lines are inspected one by one.
void work(batch& b, const options& o);

// Whole lines of a file or pipe, in batches: of about 64 KiB from a regular
// file; from a pipe or terminal, whatever whole lines have arrived, so that
// each is answered without waiting for more. A line that grows past
// `longest` bytes (its line end aside) is not kept: it comes as a too_long
// batch as soon as it does, and the rest of it is read past.
class line_reader {
 public:
  line_reader(int fd, std::string source, std::size_t longest);

  enum class status { batch, end, failed };
  // Fills b's kind, input, source and first line, and for lines their
  // lengths, cut by hlqvr_split_lines; failed leaves errno set.
  status next(batch& b);

 private:
  // Reads past the rest of a line too long to keep; leaves in buf what
  // follows its end.
  status skip_line(std::string& buf);
  void too_long(batch& b);

  int fd_;
  bool regular_;
  bool end_ = false;
  std::string carry_;  // a line begun but not yet ended
  std::string source_;
  std::size_t line_ = 1;
  std::size_t longest_;
  bool too_long_next_ = false;  // the line after the last batch was too long
  bool skipping_ = false;       // the rest of a line too long to keep comes next
};

// Standard output and error: each batch's lines, its errors as
// "SOURCE:LINE: message" (or "argument N: message"), inputs that could not
// be read, and on a terminal a progress line, redrawn at most 4 times a
// second and cleared before any other line goes to standard error. Output
// that cannot be written ends the run with status 2.
class writer {
 public:
  explicit writer(const options& o);

  void write(const batch& b);
  // Draws the progress line a last time and ends it, if one was shown.
  void finish();
  // The run's exit status: 2 when an input could not be read or memory ran
  // out, else 1 when an item failed, else 0.
  [[nodiscard]] int status() const;
  // Ends the run from any thread: clears the progress line, writes
  // "hlqvr: WHY" and exits with status 2.
  [[noreturn]] void stop(const std::string& why);

 private:
  void clear_progress();
  void draw_progress();

  bool failed_ = false;
  bool unreadable_ = false;
  bool out_of_memory_ = false;
  bool progress_;
  std::atomic<bool> shown_{false};
  std::size_t items_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
};

// Writes all of data to fd: 0, or the errno of the write that failed.
int write_all(int fd, std::string_view data);

}  // namespace hlqvr::cli
