// The hlqvr tool's lines: how a regular file's lines come in batches when one
// is longer than the longest item (it alone is refused, wherever it falls
// among the reads), and the longest item seal takes, as a text and as --raw's
// hexadecimal, to the byte.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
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

// The batches of a regular file holding `content`, read with `longest` as the
// longest item; at most 16, so that a reader that never ends shows.
std::vector<seen> batches_of(const std::string& content, std::size_t longest) {
  struct closed {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  const std::unique_ptr<std::FILE, closed> file(std::tmpfile());
  if (!file) {
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), file.get()), content.size());
  EXPECT_EQ(std::fflush(file.get()), 0);
  EXPECT_EQ(std::fseek(file.get(), 0, SEEK_SET), 0);
  hlqvr::cli::line_reader reader(fileno(file.get()), "file", longest);
  std::vector<seen> got;
  batch b;
  while (got.size() < 16 && reader.next(b) == hlqvr::cli::line_reader::status::batch) {
    got.push_back({b.what, b.first, b.input});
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

std::size_t lines_in(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(ToolLines, ALongLineInARegularFileIsRefusedAlone) {
  constexpr std::size_t longest = 8;
  constexpr std::size_t read_size = std::size_t{1} << 16;  // the reader's batches
  const std::string x(70000, 'x');                         // longer than a read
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

}  // namespace
