// The tool's input and output: whole lines read in batches, a batch worked,
// and every write checked.

#include "cli_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli_items.h"
#include "cli_output.h"

namespace hlqvr::cli {
namespace {

// Appends an item's line, or its failure, to b.
void add(outcome e, const options& o, batch& b) {
  const std::size_t index = b.count++;
  if (!e.error.empty()) {
    // A line's number is the writer's to give.
    const bool argument = b.what == batch::kind::argument;
    const item_place at{argument, b.source, b.first + index, !argument};
    const std::size_t number_at = append_failure(b.out, e.error, e.status, at, o.json);
    b.out_of_memory = b.out_of_memory || e.out_of_memory;
    b.errors.push_back({index, std::move(e.error), number_at});
  }
  b.out += '\n';
}

void run_into(std::string_view item, const options& o, batch& b) {
  add(run_item(item, o, b.out), o, b);
}

struct freed {
  void operator()(char* p) const { hlqvr_free(p); }
};

// Why the tool answers an item of a batch's lines itself, before the library
// sees it: as run_item answers such an item.
enum refusal : unsigned char { none, too_long, not_hex };

// Cuts whole lines (the last may lack its line feed): their lengths, line
// ends and all, in lengths, which grows to hold them; gives how many.
std::size_t split_lines(std::string_view s, std::vector<std::size_t>& lengths) {
  if (lengths.empty()) {
    lengths.resize(256);
  }
  std::size_t n = 0;
  for (std::size_t at = 0;;) {
    std::size_t used = 0;
    n += hlqvr_split_lines(s.data() + at, s.size() - at, 1, lengths.data() + n, lengths.size() - n,
                           &used);
    at += used;
    if (at == s.size()) {
      return n;
    }
    lengths.resize(2 * lengths.size());
  }
}

// Which of the n lines the tool refuses itself; for seal --raw, each line's
// hexadecimal decoded into b.decoded, its length in b.decoded_lengths (0 for
// a line refused).
void sort_out(batch& b, std::size_t n, const options& o) {
  const bool hex = o.cmd == command::seal && o.raw;
  const std::size_t longest = longest_item(o);
  b.refused.assign(n, refusal::none);
  if (hex) {
    b.decoded.clear();
    b.decoded_lengths.resize(n);
  }
  const char* line = b.text.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t length = b.lengths[i];
    // A line no longer than the longest item, its line end and all, needs
    // no look at its end unless it is to be decoded.
    if (length <= longest && !hex) {
      line += length;
      continue;
    }
    const std::string_view item(line, hlqvr_line_length(line, length));
    line += length;
    if (item.size() > longest) {
      b.refused[i] = refusal::too_long;
    } else if (hex) {
      const std::size_t had = b.decoded.size();
      if (!append_from_hex(b.decoded, item)) {
        b.refused[i] = refusal::not_hex;
      }
      b.decoded_lengths[i] = b.decoded.size() - had;
    }
  }
}

// Seals or opens items [first, end) of the batch's lines, all of them items
// the library is to see, in one call: items and lengths as the library takes
// them, lines where the run's first line begins in b.text.
void answer_run(batch& b, const options& o, const char* items, const std::size_t* lengths,
                const char* lines, std::size_t first, std::size_t end, unsigned flags) {
  const std::size_t count = end - first;
  char* results = nullptr;
  const hlqvr_status called =
      hlqvr_batch(o.cmd == command::seal ? HLQVR_SEAL_ITEMS : HLQVR_OPEN_ITEMS, items,
                  lengths + first, count, flags, &results, b.offsets.data(), b.statuses.data());
  const std::unique_ptr<char, freed> owned(results);
  if (called != HLQVR_OK) {
    // No room for all the results at once: one item at a time, so that only
    // an item that has no room of its own fails.
    for (std::size_t k = first; k < end; ++k) {
      run_into(std::string_view(lines, hlqvr_line_length(lines, b.lengths[k])), o, b);
      lines += b.lengths[k];
    }
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view result(results + b.offsets[k], b.offsets[k + 1] - b.offsets[k]);
    add(answer_item(b.statuses[k], result, o, b.out), o, b);
  }
}

// A batch's lines sealed or opened through hlqvr_batch, their line ends
// dropped by the library (but for seal --raw, whose lines the tool decodes).
void work_lines(batch& b, const options& o) {
  const std::size_t n = split_lines(b.text.view(), b.lengths);
  if (o.cmd == command::inspect) {
    const char* line = b.text.data();
    for (std::size_t i = 0; i < n; ++i) {
      run_into(std::string_view(line, hlqvr_line_length(line, b.lengths[i])), o, b);
      line += b.lengths[i];
    }
    return;
  }
  sort_out(b, n, o);
  const bool hex = o.cmd == command::seal && o.raw;
  const char* items = hex ? b.decoded.data() : b.text.data();
  const std::size_t* lengths = hex ? b.decoded_lengths.data() : b.lengths.data();
  const unsigned flags = (o.raw ? HLQVR_RAW : 0U) | (hex ? 0U : HLQVR_LINES);
  if (b.statuses.size() < n) {
    b.statuses.resize(n);
    b.offsets.resize(n + 1);
  }
  // Runs of items the library is to see, between the items the tool refuses.
  const char* lines = b.text.data();
  for (std::size_t i = 0; i < n;) {
    std::size_t end = i;
    std::size_t bytes = 0;
    std::size_t line_bytes = 0;
    while (end < n && b.refused[end] == refusal::none) {
      bytes += lengths[end];
      line_bytes += b.lengths[end++];
    }
    if (end > i) {
      answer_run(b, o, items, lengths, lines, i, end, flags);
      items += bytes;
      lines += line_bytes;
    }
    if (end < n) {
      add({b.refused[end] == refusal::too_long ? too_long_message(o) : "not hexadecimal bytes"}, o,
          b);
      items += lengths[end];
      lines += b.lengths[end++];
    }
    i = end;
  }
  // A long line's decoded bytes are not kept for the batches after it.
  if (b.decoded.capacity() > 4 * read_bytes) {
    std::string().swap(b.decoded);
  }
}

// Makes room in buf for `need` bytes, doubling it, but going straight to
// `most` once a quarter of that is passed: a line near the longest is held
// at most one and a half times over while it is moved.
void reserve_for(byte_buffer& buf, std::size_t need, std::size_t most) {
  if (buf.capacity() >= need) {
    return;
  }
  const std::size_t grown = buf.capacity() >= most / 4 ? most : 2 * buf.capacity();
  buf.reserve(std::max(need, grown));
}

}  // namespace

void byte_buffer::reserve(std::size_t n) {
  if (n <= capacity_ - start_) {
    return;
  }
  // Not zeroed, as make_unique would (libc++ 14 has no
  // make_unique_for_overwrite): the bytes are read into before they are used.
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory,modernize-make-unique)
  std::unique_ptr<char[]> grown(new char[n]);
  if (size_ != 0) {
    std::memcpy(grown.get(), data(), size_);
  }
  data_ = std::move(grown);
  start_ = 0;
  capacity_ = n;
}

void byte_buffer::resize(std::size_t n) {
  reserve(n);
  size_ = n;
}

void byte_buffer::assign(std::string_view bytes) {
  clear();
  resize(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(data(), bytes.data(), bytes.size());
  }
}

void byte_buffer::release() {
  data_.reset();
  clear();
  capacity_ = 0;
}

ranged_file::~ranged_file() {
  if (owned) {
    close(fd);
  }
}

namespace {

// Reads n bytes at `at`, or as many as there are before the file's end: how
// many, or -1 with errno set.
ssize_t read_at(int fd, char* to, std::size_t n, std::uint64_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, to + got, n - got, static_cast<off_t>(at + got));
    if (r < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (r == 0) {
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

bool read_range(batch& b, const ranged_file& file, std::size_t longest) {
  byte_buffer& buf = b.text;
  b.too_long_last = false;
  const int fd = file.fd;
  // With the byte before the range: a line feed there begins its first line.
  const std::size_t back = b.line_before ? 1 : 0;
  const std::uint64_t from = b.offset - back;
  const std::size_t want = range_bytes + back;
  // The last line is read on a few KiB at a time at first, and most end in
  // the first: room for that one from the start, so that the block is not
  // moved.
  constexpr std::size_t first_more = std::size_t{1} << 12;
  buf.clear();
  buf.reserve(want + first_more);
  buf.resize(want);
  const ssize_t n = read_at(fd, buf.data(), want, from);
  if (n < 0) {
    buf.clear();
    return false;
  }
  const auto got = static_cast<std::size_t>(n);
  buf.resize(got);
  // The first line that begins in the range follows the first line feed from
  // the byte before it to the one before its last (a line feed at its last
  // byte begins the next range's first line).
  std::size_t start = 0;
  if (back != 0) {
    const void* nl = std::memchr(buf.data(), '\n', std::min(got, range_bytes));
    if (nl == nullptr) {
      buf.clear();
      return true;
    }
    start = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
  }
  if (start >= got) {
    buf.clear();
    return true;
  }
  // The last line ends with the range, or with the file before it; else it
  // is read on until its line feed, the file's end, or until it can no
  // longer be an item.
  if (got == want && buf.data()[want - 1] != '\n') {
    const void* nl = memrchr(buf.data() + start, '\n', want - 1 - start);
    const std::size_t open_line =
        nl == nullptr ? start
                      : static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
    for (std::size_t step = first_more;; step = std::min(2 * step, read_bytes)) {
      if (buf.size() - open_line > longest + 1) {
        buf.resize(open_line);
        b.too_long_last = true;
        break;
      }
      const std::size_t had = buf.size();
      reserve_for(buf, had + step, longest + (4 * read_bytes));
      buf.resize(had + step);
      const ssize_t more = read_at(fd, buf.data() + had, step, from + had);
      if (more < 0) {
        buf.clear();
        return false;
      }
      const auto added = static_cast<std::size_t>(more);
      buf.resize(had + added);
      if (const void* end = std::memchr(buf.data() + had, '\n', added)) {
        buf.resize(static_cast<std::size_t>(static_cast<const char*>(end) - buf.data()) + 1);
        break;
      }
      if (added < step) {
        break;  // the file's end
      }
    }
  }
  buf.drop_front(start);
  return true;
}

void work(batch& b, const options& o) {
  b.out.clear();
  b.errors.clear();
  b.count = 0;
  b.out_of_memory = false;
  if (b.file) {
    // Read once: the batch lets go of the file, which closes with its last
    // range.
    const std::shared_ptr<ranged_file> file = std::move(b.file);
    if (file->failed) {
      b.text.clear();  // the writer writes nothing more of this input
      b.too_long_last = false;
    } else if (!read_range(b, *file, longest_item(o))) {
      b.what = batch::kind::unreadable;
      b.error = errno;
      b.input = file->name;
      file->failed = true;
      return;
    }
  }
  switch (b.what) {
    case batch::kind::argument:
      run_into(b.input, o, b);
      return;
    case batch::kind::too_long:
      add({too_long_message(o)}, o, b);
      return;
    case batch::kind::unreadable:
      return;
    case batch::kind::lines:
      break;
  }
  work_lines(b, o);
  if (b.too_long_last) {
    add({too_long_message(o)}, o, b);
  }
}

line_reader::line_reader(int fd, std::string source, std::size_t longest, bool mid_line)
    : fd_(fd), source_(std::move(source)), longest_(longest), skipping_(mid_line) {
  struct stat st {};
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void line_reader::too_long(batch& b) {
  b.what = batch::kind::too_long;
  b.text.release();  // what it held of the line goes, memory and all
  b.source = source_;
  too_long_next_ = false;
  skipping_ = true;
}

line_reader::status line_reader::skip_line(byte_buffer& buf) {
  while (skipping_ && !end_) {
    buf.resize(read_bytes);
    const ssize_t n = read(fd_, buf.data(), read_bytes);
    if (n < 0) {
      buf.clear();
      if (errno == EINTR) {
        continue;
      }
      return status::failed;
    }
    const auto got = static_cast<std::size_t>(n);
    end_ = got == 0;
    const void* nl = std::memchr(buf.data(), '\n', got);
    if (nl == nullptr) {
      buf.clear();
    } else {
      const auto after = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
      std::memmove(buf.data(), buf.data() + after, got - after);
      buf.resize(got - after);
      skipping_ = false;
    }
  }
  skipping_ = false;
  return status::batch;
}

line_reader::status line_reader::next(batch& b) {
  if (too_long_next_) {
    too_long(b);
    return status::batch;
  }
  // Read into the batch's own buffer, which keeps its capacity from one use
  // to the next.
  byte_buffer& buf = b.text;
  buf.assign(carry_.view());
  carry_.clear();
  if (skipping_ && skip_line(buf) == status::failed) {
    return status::failed;
  }
  // Bytes of buf already searched for a line end: a carried line (less than
  // a read) is searched once more, then each read's bytes once.
  std::size_t searched = 0;
  // Read until there is a whole line to hand on: from a regular file, until
  // a batch's worth; from anything else, as soon as one has arrived. Only the
  // bytes not yet searched are searched for a line end, so a long line costs
  // one pass, not one per read.
  bool line_ended = false;
  std::size_t open_line = 0;  // where the line not yet ended begins
  for (;;) {
    const void* nl = buf.size() > searched
                         ? memrchr(buf.data() + searched, '\n', buf.size() - searched)
                         : nullptr;
    if (nl != nullptr) {
      line_ended = true;
      open_line = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
    }
    searched = buf.size();
    // The open line, with a "\r" before its end, can no longer be an item.
    if (buf.size() - open_line > longest_ + 1) {
      if (open_line == 0) {
        too_long(b);
        return status::batch;
      }
      too_long_next_ = true;
      buf.resize(open_line);
      break;
    }
    if (end_ || (line_ended && (!regular_ || buf.size() >= read_bytes))) {
      break;
    }
    const std::size_t had = buf.size();
    reserve_for(buf, had + read_bytes, longest_ + (4 * read_bytes));
    buf.resize(had + read_bytes);
    const ssize_t n = read(fd_, buf.data() + had, read_bytes);
    buf.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return status::failed;
    }
    end_ = n == 0;
  }
  if (buf.empty()) {
    return status::end;
  }
  // Everything up to the last line end goes; a line not yet ended waits for
  // the next batch, unless the input has ended.
  const std::size_t cut = end_ ? buf.size() : open_line;
  carry_.assign(buf.view().substr(cut));
  buf.resize(cut);
  b.what = batch::kind::lines;
  b.source = source_;
  return status::batch;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

namespace {

// hlqvr_error_line's line on standard error.
void write_error_line(const char* source, std::size_t line, const char* message) {
  std::array<char, 256> room{};
  const std::size_t n = hlqvr_error_line(source, line, message, room.data(), room.size());
  if (n < room.size()) {
    static_cast<void>(std::fwrite(room.data(), 1, n, stderr));
    return;
  }
  std::string longer(n, '\0');
  hlqvr_error_line(source, line, message, longer.data(), n + 1);
  static_cast<void>(std::fwrite(longer.data(), 1, n, stderr));
}

}  // namespace

writer::writer(const options& o) : progress_(!o.quiet && isatty(STDERR_FILENO) != 0) {}

void writer::clear_progress() {
  if (shown_) {
    std::fputs("\r\033[K", stderr);
    shown_ = false;
  }
}

void writer::draw_progress() {
  std::fprintf(stderr, "\rhlqvr: %zu items", items_);
  shown_ = true;
}

void writer::stop(const std::string& why) {
  clear_progress();
  std::fprintf(stderr, "hlqvr: %s\n", why.c_str());
  // Other threads may be working on: the run is over, and nothing of theirs
  // is to be written.
  std::_Exit(2);
}

void writer::write(const batch& b) {
  if (b.starts_input) {
    skipping_ = false;
    line_ = 1;
  } else if (skipping_) {
    return;
  }
  const bool argument = b.what == batch::kind::argument;
  const std::size_t first = argument ? b.first : line_;
  if (!argument) {
    line_ += b.count;
  }
  // The lines' numbers where failures under --json give them.
  std::string numbered;
  std::size_t written = 0;
  for (const item_error& e : b.errors) {
    if (e.number_at != std::string::npos) {
      numbered.append(b.out, written, e.number_at - written);
      numbered += std::to_string(first + e.index);
      written = e.number_at;
    }
  }
  if (written != 0) {
    numbered.append(b.out, written);
  }
  if (const int e = write_all(STDOUT_FILENO, written != 0 ? numbered : b.out); e != 0) {
    // The run's output is lost, and with it the run: there is no point in
    // working on, and a success would be a lie.
    stop(std::string("cannot write the output: ") + std::strerror(e));
  }
  if (b.what == batch::kind::unreadable) {
    clear_progress();
    std::fprintf(stderr, "hlqvr: cannot read %s: %s\n", b.input.c_str(), std::strerror(b.error));
    unreadable_ = true;
    skipping_ = true;
  }
  if (!b.errors.empty()) {
    clear_progress();
  }
  const char* source = argument ? nullptr : b.source.c_str();
  for (const item_error& e : b.errors) {
    failed_ = true;
    write_error_line(source, first + e.index, e.message.c_str());
  }
  out_of_memory_ = out_of_memory_ || b.out_of_memory;
  items_ += b.count;
  if (!progress_) {
    return;
  }
  // A monotonic clock: at most 4 draws a second, from the first second on.
  const auto now = std::chrono::steady_clock::now();
  if (now - started_ > std::chrono::seconds(1) && now - drawn_ >= std::chrono::milliseconds(250)) {
    draw_progress();
    drawn_ = now;
  }
}

void writer::finish() {
  if (drawn_ != std::chrono::steady_clock::time_point{}) {
    draw_progress();
    std::fputs("\n", stderr);
    shown_ = false;
  }
}

int writer::status() const {
  if (unreadable_ || out_of_memory_) {
    return 2;
  }
  return failed_ ? 1 : 0;
}

}  // namespace hlqvr::cli
