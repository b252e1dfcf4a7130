// The hlqvr tool's input and output: batches of whole lines read from a file
// or a pipe as they arrive, each batch's items worked, and the output
// written with every write checked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_options.h"
#include "hlqvr/hlqvr.h"

namespace hlqvr::cli {

// Bytes read, in a block that grows without filling its new room first:
// a read fills it, and only what was read is ever looked at.
class byte_buffer {
 public:
  [[nodiscard]] char* data() { return data_.get() + start_; }
  [[nodiscard]] const char* data() const { return data_.get() + start_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::size_t capacity() const { return capacity_ - start_; }
  [[nodiscard]] std::string_view view() const { return {data(), size_}; }
  // Room for n bytes in all, the bytes held kept.
  void reserve(std::size_t n);
  // n bytes held: the first of them kept, any new ones not yet written.
  void resize(std::size_t n);
  void assign(std::string_view bytes);
  void clear() {
    start_ = 0;
    size_ = 0;
  }
  // The first n bytes held go, without moving the others.
  void drop_front(std::size_t n) {
    start_ += n;
    size_ -= n;
  }
  // Gives the memory back.
  void release();

 private:
  std::unique_ptr<char[]> data_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A regular file whose lines the workers read themselves, a range of bytes
// each: open while a batch may still read it.
struct ranged_file {
  ranged_file(int descriptor, bool closed_at_end, std::string shown_as)
      : fd(descriptor), owned(closed_at_end), name(std::move(shown_as)) {}
  ranged_file(const ranged_file&) = delete;
  ranged_file& operator=(const ranged_file&) = delete;
  ranged_file(ranged_file&&) = delete;
  ranged_file& operator=(ranged_file&&) = delete;
  ~ranged_file();

  int fd;
  bool owned;                       // closed at the end (not standard input)
  std::string name;                 // as "cannot read" names it
  std::atomic<bool> failed{false};  // a read failed: its later ranges go unread
};

// The bytes of a ranged file's range: its batch holds the lines that begin
// in it, the last one read on past its end.
constexpr std::size_t range_bytes = std::size_t{1} << 18;

// An error of a batch's item.
struct item_error {
  std::size_t index;    // the item within the batch
  std::string message;  // as the error line gives it
  // Where in the batch's output the item's line number goes (the writer
  // knows it), or npos.
  std::size_t number_at = std::string::npos;
};

// Some items and what became of them: the whole lines of one input read in
// one go, or of a range of a ranged file, one item given as an argument, a
// line too long to keep, or an input that could not be read.
struct batch {
  enum class kind { lines, argument, too_long, unreadable };
  kind what = kind::lines;
  std::string input;          // the argument itself, newlines and all; or the name of the
                              // input that could not be read
  int error = 0;              // and the errno of why
  byte_buffer text;           // the lines, each ended by "\n" (the last may lack it)
  std::string source;         // the input's name as messages show it; empty for an argument
  std::size_t first = 0;      // the number of the argument (lines are numbered by the writer,
                              // which sees every batch before them)
  bool starts_input = false;  // the first batch of an input: its first line is line 1
  std::string out;            // one output line per item
  std::size_t count = 0;      // items worked
  std::vector<item_error> errors;
  bool out_of_memory = false;  // the library ran out of memory on an item

  // A range of a ranged file, not yet read: work reads it into text first.
  std::shared_ptr<ranged_file> file;
  std::uint64_t offset = 0;    // where the range begins
  bool line_before = false;    // a line may begin before the range and run into it
  bool too_long_last = false;  // the range's last line is too long to keep: refused after text

  std::vector<std::size_t> lengths;  // the lines' bytes, each one's line end among them

  // Room for working the lines, kept from one use of the batch to the next.
  std::vector<std::size_t> offsets;    // each result's place in hlqvr_batch's block
  std::vector<hlqvr_status> statuses;  // and each item's status
  std::vector<unsigned char> refused;  // items the tool answers itself, and why
  std::string decoded;                 // seal --raw: the lines' bytes, decoded
  std::vector<std::size_t> decoded_lengths;
};

// Works through a batch's items: reads a ranged file's range first (an
// error there makes the batch unreadable and stops the file's later
// ranges). Lines, cut by hlqvr_split_lines, are worked by hlqvr_batch, as
// many in one call as can be (an item the tool refuses itself, too long or,
// for seal --raw, not hexadecimal, is answered between calls), their line
// ends dropped by the library's rule (hlqvr_line_length); inspect's lines
// are inspected one by one.
void work(batch& b, const options& o);

// Reads the lines that begin in b's range of file into b.text: from the
// first line start in the range (its first byte, unless b.line_before) to
// the end of the last line that begins in it, read on past the range's end
// as far as that line goes, or until it can no longer be an item, `longest`
// bytes with a "\r" (then left out, and b.too_long_last set). Gives false,
// errno set, where a read fails.
bool read_range(batch& b, const ranged_file& file, std::size_t longest);

// The bytes line_reader reads at a time, and a batch's least from a regular
// file.
constexpr std::size_t read_bytes = std::size_t{1} << 18;

// Whole lines of a file or pipe, in batches: of about read_bytes from a
// regular file; from a pipe or terminal, whatever whole lines have arrived, so that
// each is answered without waiting for more. A line that grows past
// `longest` bytes (its line end aside) is not kept: it comes as a too_long
// batch as soon as it does, and the rest of it is read past.
class line_reader {
 public:
  // mid_line: the reading starts within a line, whose rest is not this
  // reader's, and whose end the first line feed read is.
  line_reader(int fd, std::string source, std::size_t longest, bool mid_line = false);

  enum class status { batch, end, failed };
  // Fills b's kind, text and source (the workers cut the lines, and the
  // writer numbers them); failed leaves errno set.
  status next(batch& b);

 private:
  // Reads past the rest of a line too long to keep; leaves in buf what
  // follows its end.
  status skip_line(byte_buffer& buf);
  void too_long(batch& b);

  int fd_;
  bool regular_;
  bool end_ = false;
  byte_buffer carry_;  // a line begun but not yet ended
  std::string source_;
  std::size_t longest_;
  bool too_long_next_ = false;  // the line after the last batch was too long
  bool skipping_ = false;       // the rest of a line too long to keep comes next
};

// Standard output and error: each batch's lines, its errors as
// "SOURCE:LINE: message" (or "argument N: message"), the lines numbered
// from each input's first batch on, inputs that could not be read (a range
// that could not be read ends its input: the input's batches after it are
// not written), and on a terminal a progress line, redrawn at most 4 times a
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
  bool skipping_ = false;  // an input failed in a range: its later batches are not written
  std::size_t line_ = 1;   // the number of the next line of the input being written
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
