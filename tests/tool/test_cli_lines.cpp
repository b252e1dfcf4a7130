// The hlqvr tool's lines: how a regular file's lines come in batches when one
// is longer than the longest item (it alone is refused, wherever it falls
// among the reads), and the longest item seal takes, as a text and as --raw's
// hexadecimal, to the byte.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli_io.h"
#include "cli_items.h"
#include "hlqvr/hlqvr.h"
#include "support/emulation.h"

namespace {

using hlqvr::cli::batch;

// What the reader handed on: a batch's kind, its first line and its lines.
struct seen {
  batch::kind what;
  std::size_t first;
  std::string input;
  bool operator==(const seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const seen& s) {
  return os << (s.what == batch::kind::too_long ? "too long" : "lines") << " from " << s.first
            << ", " << s.input.size() << " bytes";
}

std::size_t lines_in(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

struct closed {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using temporary_file = std::unique_ptr<std::FILE, closed>;

// A regular file holding content, read from its start.
temporary_file file_of(const std::string& content) {
  temporary_file file(std::tmpfile());
  if (!file) {
    ADD_FAILURE() << "no temporary file";
    return file;
  }
  EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), file.get()), content.size());
  EXPECT_EQ(std::fflush(file.get()), 0);
  EXPECT_EQ(std::fseek(file.get(), 0, SEEK_SET), 0);
  return file;
}

// The batches of a regular file holding `content`, read with `longest` as the
// longest item; at most 16, so that a reader that never ends shows.
std::vector<seen> batches_of(const std::string& content, std::size_t longest) {
  const temporary_file file = file_of(content);
  if (!file) {
    return {};
  }
  hlqvr::cli::line_reader reader(fileno(file.get()), "file", longest);
  // The writer numbers the lines: a too long line is one, and a batch of
  // lines holds a line for each line feed, and one for bytes after the last.
  std::vector<seen> got;
  std::size_t line = 1;
  batch b;
  while (got.size() < 16 && reader.next(b) == hlqvr::cli::line_reader::status::batch) {
    const std::string_view text = b.text.view();
    got.push_back({b.what, line, std::string(text)});
    line += b.what == batch::kind::too_long
                ? 1
                : lines_in(text) + (!text.empty() && text.back() != '\n' ? 1 : 0);
  }
  return got;
}

// Lines of at most 8 bytes, `bytes` in all.
std::string short_lines(std::size_t bytes) {
  std::string s;
  while (s.size() + 8 <= bytes) {
    s += "fffffff\n";
  }
  if (s.size() < bytes) {
    s += std::string(bytes - s.size() - 1, 'f') + "\n";
  }
  return s;
}

TEST(ToolLines, ALongLineInARegularFileIsRefusedAlone) {
  constexpr std::size_t longest = 8;
  constexpr std::size_t read_size = hlqvr::cli::read_bytes;  // the reader's batches
  const std::string x(read_size + 4464, 'x');                // longer than a read
  // The longest line with a "\r" before its "\n" ends the first read; one
  // byte more, and it can no longer be an item.
  const std::string fill = short_lines(read_size - longest - 1);
  const std::string fill1 = short_lines(read_size - longest - 2);
  constexpr auto lines = batch::kind::lines;
  constexpr auto too_long = batch::kind::too_long;
  const struct {
    const char* what;
    std::string content;
    std::vector<seen> want;
  } rows[] = {
      {"among short lines",
       "a\nb\n" + x + "\nc\nd\n",
       {{lines, 1, "a\nb\n"}, {too_long, 3, ""}, {lines, 4, "c\nd\n"}}},
      {"first", x + "\nc\n", {{too_long, 1, ""}, {lines, 2, "c\n"}}},
      {"two of them",
       "a\n" + x + "\nb\n" + x + "\r\nc",
       {{lines, 1, "a\n"},
        {too_long, 2, ""},
        {lines, 3, "b\n"},
        {too_long, 4, ""},
        {lines, 5, "c"}}},
      {"last, the file's end its end", "a\n" + x, {{lines, 1, "a\n"}, {too_long, 2, ""}}},
      {"the longest, across reads",
       fill + "12345678\r\nz\n",
       {{lines, 1, fill}, {lines, lines_in(fill) + 1, "12345678\r\nz\n"}}},
      {"one byte longer, across reads",
       fill1 + "123456789\r\nz\n",
       {{lines, 1, fill1},
        {too_long, lines_in(fill1) + 1, ""},
        {lines, lines_in(fill1) + 2, "z\n"}}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(batches_of(r.content, longest), r.want) << r.what;
  }
}

// An item of the longest length is worked (and fails for what it holds, here
// at its first bytes); one byte more is refused unread, its message naming the
// limit. The items are views of untouched memory, mapped but never backed.
TEST(ToolLines, LongestItemToTheByte) {
  constexpr std::size_t longest_text = HLQVR_MAX_TEXT_BYTES;
  const struct {
    bool raw;
    std::size_t longest;
    std::string message;
    char first;  // bytes that fail at once, and how
    std::string worked;
  } rows[] = {
      {false, longest_text,
       "longer than the longest text (" + std::to_string(longest_text) + " bytes)", '\xff',
       "text not well-formed UTF-8"},
      {true, 2 * longest_text,
       "longer than the longest text in hexadecimal (" + std::to_string(2 * longest_text) +
           " bytes)",
       'z', "not hexadecimal bytes"},
  };
  for (const auto& r : rows) {
    hlqvr::cli::options o;
    o.cmd = hlqvr::cli::command::seal;
    o.raw = r.raw;
    EXPECT_EQ(hlqvr::cli::too_long_message(o), r.message);
    // No room for such items in a 32-bit address space; and the sanitizers'
    // allocator takes seconds over the gigabyte that --raw's item reserves.
    if constexpr (sizeof(void*) < 8 || hlqvr::test::sanitized) {
      continue;
    }
    const std::size_t size = r.longest + 1;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED) << r.message;
    char* const item = static_cast<char*>(mapped);
    item[0] = r.first;
    item[1] = r.first;
    std::string out;
    const auto worked = hlqvr::cli::run_item(std::string_view(item, r.longest), o, out);
    EXPECT_EQ(worked.error, r.worked);
    const auto refused = hlqvr::cli::run_item(std::string_view(item, size), o, out);
    EXPECT_EQ(refused.error, r.message);
    EXPECT_EQ(out, "");
    EXPECT_EQ(munmap(mapped, size), 0);
  }
}

// The items of a reading, in order: each line without its line end, or
// "too long" for one longer than longest, whether the reading refused it or
// kept it for the worker to refuse.
using items = std::vector<std::string>;

void add_lines(items& to, std::string_view text, std::size_t longest) {
  std::vector<std::size_t> lengths(text.size() + 1);
  std::size_t used = 0;
  const std::size_t n =
      hlqvr_split_lines(text.data(), text.size(), 1, lengths.data(), lengths.size(), &used);
  EXPECT_EQ(used, text.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view item(text.data(), hlqvr_line_length(text.data(), lengths[i]));
    to.emplace_back(item.size() > longest ? "too long" : item);
    text.remove_prefix(lengths[i]);
  }
}

// By the reader, in turn: the oracle.
items read_in_turn(const std::string& content, std::size_t longest) {
  const temporary_file file = file_of(content);
  hlqvr::cli::line_reader reader(fileno(file.get()), "file", longest);
  items got;
  batch b;
  while (got.size() <= content.size() && reader.next(b) == hlqvr::cli::line_reader::status::batch) {
    if (b.what == batch::kind::too_long) {
      got.emplace_back("too long");
    } else {
      add_lines(got, b.text.view(), longest);
    }
  }
  return got;
}

// By ranges, as the tool hands a regular file to its workers, read in input
// order.
items read_by_ranges(const std::string& content, std::size_t longest) {
  const temporary_file file = file_of(content);
  const hlqvr::cli::ranged_file ranged(fileno(file.get()), false, "file");
  items got;
  batch b;
  for (std::size_t at = 0; at < content.size(); at += hlqvr::cli::range_bytes) {
    b.offset = at;
    b.line_before = at != 0;
    EXPECT_TRUE(hlqvr::cli::read_range(b, ranged, longest));
    add_lines(got, b.text.view(), longest);
    if (b.too_long_last) {
      got.emplace_back("too long");
    }
  }
  return got;
}

// Each line begins in one range and is read whole by that range's worker,
// however the ranges' ends fall in it: the lines come as the reader in turn
// gives them.
TEST(ToolLines, RangesOfARegularFileGiveEachLineOnce) {
  constexpr std::size_t range = hlqvr::cli::range_bytes;
  constexpr std::size_t big = 4 * range;  // longer than any line here
  constexpr std::size_t small = 8;
  const std::string x(range + 10, 'x');
  const struct {
    const char* what;
    std::string content;
    std::size_t longest;
  } rows[] = {
      {"a line feed at a range's last byte", short_lines(range) + "a\nb\n", small},
      {"a line feed at a range's first byte", short_lines(range + 1) + "a\nb\n", small},
      {"a line feed at the byte before a range's last", short_lines(range - 1) + "a\nb\n", small},
      {"\\r\\n across two ranges", short_lines(range - 4) + "abc\r\nd\n", small},
      {"a line across three ranges", "a\n" + std::string(2 * range, 'y') + "\nb\n", big},
      {"... too long", "a\n" + std::string(2 * range, 'y') + "\nb\n", small},
      {"... too long, its end in the next range but one",
       short_lines(range - 2) + std::string(range + 5, 'y') + "\nb\n", small},
      {"the first line past the first range", x + "\nb\nc", big},
      {"... too long", x + "\nb\nc", small},
      {"the last line unended, across ranges", short_lines(range - 3) + "abcdef", small},
      {"... and longer than the longest", short_lines(range - 3) + "abcdefghijk", small},
      {"at most longest bytes and \\r, to the range's end",
       short_lines(range - 9) + "12345678\r\nz", small},
      {"one byte longer, to the range's end", short_lines(range - 10) + "123456789\r\nz", small},
  };
  for (const auto& r : rows) {
    const items want = read_in_turn(r.content, r.longest);
    EXPECT_EQ(read_by_ranges(r.content, r.longest), want) << r.what;
    EXPECT_GT(want.size(), 2U) << r.what;
  }
}

// What the writer makes of batches worked by `open`: standard output and
// error, and the run's exit status.
struct written {
  std::string out;
  std::string err;
  int status;
  bool operator==(const written&) const = default;
};

std::ostream& operator<<(std::ostream& os, const written& w) {
  return os << "out [" << w.out << "] err [" << w.err << "] status " << w.status;
}

std::string contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
    s += static_cast<char>(c);
  }
  return s;
}

written write_batches(std::vector<batch>& batches, bool json) {
  hlqvr::cli::options o;
  o.cmd = hlqvr::cli::command::open;
  o.json = json;
  o.quiet = true;
  const temporary_file out(std::tmpfile());
  const temporary_file err(std::tmpfile());
  EXPECT_TRUE(out && err);
  if (!out || !err) {
    return {};
  }
  EXPECT_EQ(std::fflush(stdout), 0);
  EXPECT_EQ(std::fflush(stderr), 0);
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  EXPECT_GE(dup2(fileno(out.get()), STDOUT_FILENO), 0);
  EXPECT_GE(dup2(fileno(err.get()), STDERR_FILENO), 0);
  hlqvr::cli::writer w(o);
  for (batch& b : batches) {
    hlqvr::cli::work(b, o);
    w.write(b);
  }
  w.finish();
  static_cast<void>(std::fflush(stderr));
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  return {contents(out.get()), contents(err.get()), w.status()};
}

batch lines_of(const char* source, std::string_view text, bool starts_input) {
  batch b;
  b.source = source;
  b.text.assign(text);
  b.starts_input = starts_input;
  return b;
}

// The writer numbers each input's lines from 1, on across its batches (as
// error lines, and as JSON lines' "line"), a range's last line refused as
// too long among them; an input whose range could not be read is reported
// there, and nothing of it after that is written.
TEST(ToolLines, TheWriterNumbersEachInputsLines) {
  const std::string not_one = hlqvr_status_text(HLQVR_NOT_AN_ENVELOPE);
  const std::string a_fails = std::string("cannot read a: ") + std::strerror(EIO);
  for (const bool json : {false, true}) {
    std::vector<batch> batches;
    batches.push_back(lines_of("a", "x\ny\n", true));
    batches.push_back(lines_of("a", "z\n", false));
    batches.back().too_long_last = true;  // and a line after it
    batch unread;
    unread.what = batch::kind::unreadable;
    unread.input = "a";
    unread.error = EIO;
    batches.push_back(std::move(unread));
    batches.push_back(lines_of("a", "after\n", false));
    batches.push_back(lines_of("b", "v\n", true));
    const auto failure = [&](const char* file, int line, const std::string& error, bool library) {
      return json ? R"({"ok":false,"error":")" + error + "\"" +
                        (library ? R"(,"status":"not-an-envelope")" : "") + R"(,"file":")" + file +
                        R"(","line":)" + std::to_string(line) + "}\n"
                  : std::string("\n");
    };
    const std::string too_long =
        "longer than the longest envelope (" + std::to_string(HLQVR_MAX_ENVELOPE_BYTES) + " bytes)";
    const written want{failure("a", 1, not_one, true) + failure("a", 2, not_one, true) +
                           failure("a", 3, not_one, true) + failure("a", 4, too_long, false) +
                           failure("b", 1, not_one, true),
                       "hlqvr: a:1: " + not_one + "\nhlqvr: a:2: " + not_one +
                           "\nhlqvr: a:3: " + not_one + "\nhlqvr: a:4: " + too_long +
                           "\nhlqvr: " + a_fails + "\nhlqvr: b:1: " + not_one + "\n",
                       2};
    EXPECT_EQ(write_batches(batches, json), want) << (json ? "--json" : "plain");
  }
}

}  // namespace
