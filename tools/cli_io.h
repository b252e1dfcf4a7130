// The hlqvr tool's input and output: batches of whole lines read from a file
// or a pipe as they arrive, each batch's items worked, and the output
// written with every write checked.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cli_options.h"

namespace hlqvr::cli {

// Some items and what became of them: the whole lines of one input read in
// one go, or one item given as an argument.
struct batch {
  std::string input;      // the lines, each ended by "\n" (the last may lack it)
  bool one_item = false;  // an argument: input is the item itself, newlines and all
  std::string source;     // the input's name as messages show it; empty for an argument
  std::size_t first = 0;  // the number of the first line, or of the argument
  std::string out;        // one output line per item
  std::size_t count = 0;  // items worked
  std::vector<std::pair<std::size_t, std::string>> errors;  // item within the batch, message
};

// Works through a batch's items: "\n" or "\r\n" ends a line.
void work(batch& b, const options& o);

// Whole lines of a file or pipe, in batches: of about 64 KiB from a regular
// file; from a pipe or terminal, whatever whole lines have arrived, so that
// each is answered without waiting for more.
class line_reader {
 public:
  line_reader(int fd, std::string source);

  enum class status { batch, end, failed };
  // Fills b's input, source and first line; failed leaves errno set.
  status next(batch& b);

 private:
  int fd_;
  bool regular_;
  bool end_ = false;
  std::string carry_;  // a line begun but not yet ended
  std::string source_;
  std::size_t line_ = 1;
};

// Standard output and error: each batch's lines, its errors as
// "SOURCE:LINE: message" (or "argument N: message"), and on a terminal a
// progress line. Output that cannot be written ends the run with status 2.
class writer {
 public:
  explicit writer(const options& o);

  void write(const batch& b);
  // Ends the progress line, if one was shown.
  void finish();
  [[nodiscard]] bool any_failed() const { return failed_; }

 private:
  bool failed_ = false;
  bool progress_;
  bool shown_ = false;
  std::size_t items_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Writes all of data to fd, or ends the run: a message and exit status 2.
void write_all(int fd, std::string_view data);

}  // namespace hlqvr::cli
