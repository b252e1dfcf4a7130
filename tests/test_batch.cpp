// The C API's batches and lines: a batch answers for each item what the
// single call answers, its results laid end to end at their offsets; the
// line-end rule; and the line that reports a failed item.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "hlqvr/hlqvr.h"
#include "support/envelope_oracle.h"

namespace hlqvr {
namespace {

struct item_result {
  hlqvr_status status;
  std::optional<std::string> result;
  bool operator==(const item_result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const item_result& r) {
  return os << hlqvr_status_name(r.status) << " "
            << (r.result ? test::to_hex(test::as_bytes(*r.result)) : "(none)");
}

// A batch of the items, each followed by `line_end` with HLQVR_LINES, checked
// for its block's layout; each item's status, and its result where it has one.
std::vector<item_result> batch(hlqvr_operation op, const std::vector<std::string>& items,
                               unsigned flags, const std::string& line_end = "") {
  std::string joined;
  std::vector<std::size_t> lengths;
  for (const std::string& item : items) {
    joined += item + line_end;
    lengths.push_back(item.size() + line_end.size());
  }
  char* results = nullptr;
  std::vector<std::size_t> offsets(items.size() + 1, 99);
  std::vector<hlqvr_status> statuses(items.size(), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(hlqvr_batch(op, joined.data(), lengths.data(), items.size(), flags, &results,
                        offsets.data(), statuses.data()),
            HLQVR_OK);
  EXPECT_NE(results, nullptr);
  EXPECT_EQ(offsets[0], 0U);
  std::vector<item_result> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_LE(offsets[i], offsets[i + 1]);
    const std::string r(results + offsets[i], offsets[i + 1] - offsets[i]);
    EXPECT_TRUE(statuses[i] == HLQVR_OK || r.empty()) << "a failed item has no result";
    out.push_back({statuses[i], statuses[i] == HLQVR_OK ? std::optional(r) : std::nullopt});
  }
  EXPECT_EQ(results[offsets.back()], '\0') << "a NUL after the last result";
  hlqvr_free(results);
  return out;
}

item_result single(hlqvr_operation op, const std::string& item, unsigned flags) {
  char* out = nullptr;
  std::size_t len = 0;
  const hlqvr_status s = op == HLQVR_SEAL_ITEMS
                             ? hlqvr_seal(item.data(), item.size(), flags, &out, &len)
                             : hlqvr_open(item.data(), item.size(), flags, &out, &len);
  item_result r{s, out != nullptr ? std::optional(std::string(out, len)) : std::nullopt};
  hlqvr_free(out);
  return r;
}

const std::string nul_and_pair = std::string("a\xc0\x80 \xed\xa0\xbd\xed\xb8\x80", 10);

// Envelopes of every kind of outcome, side by side: texts that convert and
// texts that do not, each fault, and an empty item.
std::vector<std::string> envelopes() {
  std::string damaged = test::seal("some text");
  damaged[30] = '*';
  return {
      test::seal("plain ASCII"),
      test::seal(nul_and_pair),                            // U+0000 and U+1F600 in the VM's form
      test::seal("caf\xc3\xa9"),                           // the same in both forms
      test::seal("\xed\xa0\xbd lone"),                     // a lone surrogate
      test::seal("\xff not well-formed"),                  // not what a VM hands out
      "QVR$31 not an envelope",                            // too short
      test::seal(std::string(1000, 'x')),                  // a long one after short ones
      "",                                                  // empty
      test::seal("x").substr(0, 40) + "0123456789abcdef",  // fields outside
      damaged,
      test::seal("last"),
  };
}

TEST(Batch, OpensEachItemAsTheSingleCallDoes) {
  const std::vector<std::string> items = envelopes();
  for (const unsigned flags : {0U, HLQVR_RAW}) {
    SCOPED_TRACE(flags);
    std::vector<item_result> expected;
    for (const std::string& item : items) {
      expected.push_back(single(HLQVR_OPEN_ITEMS, item, flags));
    }
    EXPECT_EQ(batch(HLQVR_OPEN_ITEMS, items, flags), expected);
    for (const char* end : {"\n", "\r\n"}) {
      EXPECT_EQ(batch(HLQVR_OPEN_ITEMS, items, flags | HLQVR_LINES, end), expected) << end;
    }
  }
  EXPECT_EQ(batch(HLQVR_OPEN_ITEMS, items, 0)[1],
            (item_result{HLQVR_OK, std::string("a\0 \xf0\x9f\x98\x80", 7)}))
      << "the UTF-8 of the VM's form";
}

// Every text that seals comes back whole from its envelope, which is no
// longer than the longest one the API names; every text that does not
// gets the single call's status.
TEST(Batch, SealsEachItemAsTheSingleCallDoes) {
  const std::vector<std::string> texts = {"plain ASCII",
                                          std::string("nul \0 and \xf0\x9f\x98\x80", 14),
                                          "",
                                          "\xff not UTF-8",
                                          std::string(5000, 'y'),
                                          std::string("raw \0", 5),
                                          "\xed\xa0\xbd lone in the VM's form"};
  for (const unsigned flags : {0U, HLQVR_RAW, HLQVR_LINES}) {
    SCOPED_TRACE(flags);
    const std::vector<item_result> sealed =
        batch(HLQVR_SEAL_ITEMS, texts, flags, flags == HLQVR_LINES ? "\r\n" : "");
    ASSERT_EQ(sealed.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(i);
      const item_result one = single(HLQVR_SEAL_ITEMS, texts[i], flags & HLQVR_RAW);
      ASSERT_EQ(sealed[i].status, one.status);
      if (one.status != HLQVR_OK) {
        continue;
      }
      const std::string& env = *sealed[i].result;
      EXPECT_EQ(single(HLQVR_OPEN_ITEMS, env, flags & HLQVR_RAW),
                (item_result{HLQVR_OK, texts[i]}));
      // Envelopes of one text differ in their filler alone, by 3 at most.
      EXPECT_LE(env.size(), one.result->size() + 3);
      EXPECT_GE(env.size() + 3, one.result->size());
      EXPECT_EQ(env.find('\0'), std::string::npos);
    }
  }
}

// Envelopes with less filler than the most leave room between them in the
// block; with many items, an envelope written past its room, or a text
// written over the next one's, shows.
TEST(Batch, ManyItemsEachComeBackWhole) {
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    texts.push_back(
        std::string(static_cast<std::size_t>(i % 40) + 1, 'a' + static_cast<char>(i % 26)));
  }
  const std::vector<item_result> sealed = batch(HLQVR_SEAL_ITEMS, texts, 0);
  std::vector<std::string> envelopes;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(single(HLQVR_OPEN_ITEMS, *sealed[i].result, 0), (item_result{HLQVR_OK, texts[i]}));
    EXPECT_LE(sealed[i].result->size(), hlqvr_longest_envelope(texts[i].size()));
    envelopes.push_back(*sealed[i].result);
  }
  const std::vector<item_result> opened = batch(HLQVR_OPEN_ITEMS, envelopes, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(opened[i], (item_result{HLQVR_OK, texts[i]}));
  }
}

TEST(Batch, RefusesWhatItCannotWorkAndWorksNoItem) {
  const std::string joined = "ab";
  const std::size_t lengths[] = {1, 1};
  struct row {
    const char* what;
    hlqvr_operation op;
    const char* items;
    const std::size_t* lengths;
    unsigned flags;
    bool results;
    bool statuses;
  };
  const row rows[] = {
      {"no items with lengths", HLQVR_OPEN_ITEMS, nullptr, lengths, 0, true, true},
      {"no lengths", HLQVR_OPEN_ITEMS, joined.data(), nullptr, 0, true, true},
      {"no results", HLQVR_SEAL_ITEMS, joined.data(), lengths, 0, false, true},
      {"no statuses", HLQVR_SEAL_ITEMS, joined.data(), lengths, 0, true, false},
      {"an unknown flag", HLQVR_SEAL_ITEMS, joined.data(), lengths, 4, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    char* results = reinterpret_cast<char*>(&results);
    std::size_t offsets[3] = {7, 7, 7};
    hlqvr_status statuses[2] = {HLQVR_OK, HLQVR_OK};
    EXPECT_EQ(hlqvr_batch(r.op, r.items, r.lengths, 2, r.flags, r.results ? &results : nullptr,
                          offsets, r.statuses ? statuses : nullptr),
              HLQVR_INVALID_ARGUMENT);
    if (r.results) {
      EXPECT_EQ(results, nullptr);
    }
    EXPECT_EQ(offsets[0] + offsets[1] + offsets[2], 0U);
    if (r.statuses) {
      EXPECT_EQ(statuses[0], HLQVR_INVALID_ARGUMENT);
      EXPECT_EQ(statuses[1], HLQVR_INVALID_ARGUMENT);
    }
  }
  char* results = nullptr;
  std::size_t offset = 7;
  EXPECT_EQ(hlqvr_batch(HLQVR_OPEN_ITEMS, nullptr, nullptr, 0, 0, &results, &offset, nullptr),
            HLQVR_OK)
      << "an empty batch";
  EXPECT_EQ(offset, 0U);
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(*results, '\0');
  hlqvr_free(results);
  EXPECT_EQ(hlqvr_batch(HLQVR_OPEN_ITEMS, nullptr, nullptr, 0, 0, &results, nullptr, nullptr),
            HLQVR_INVALID_ARGUMENT)
      << "no offsets";
}

TEST(Lines, LineLengthDropsOneLineEnd) {
  const struct {
    std::string line;
    std::size_t length;
  } rows[] = {
      {"abc\n", 3},   {"abc\r\n", 3}, {"abc\r", 3}, {"abc", 3}, {"abc\r\r\n", 4},
      {"abc\n\n", 4}, {"\r\n", 0},    {"\n", 0},    {"\r", 0},  {"", 0},
      {"a\rb", 3},    {"ab\n\r", 3},  {"\r\r", 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hlqvr_line_length(r.line.data(), r.line.size()), r.length)
        << test::to_hex(test::as_bytes(r.line));
  }
}

TEST(Lines, SplitGivesWholeLinesAndWhatTheyCover) {
  const struct {
    std::string data;
    int ended;
    std::size_t most;
    std::vector<std::size_t> lengths;
    std::size_t used;
  } rows[] = {
      {"ab\ncd\r\nef", 0, 10, {3, 4}, 7},  // the last line waits for more input
      {"ab\ncd\r\nef", 1, 10, {3, 4, 2}, 9},
      {"ab\ncd\r\nef", 1, 2, {3, 4}, 7},  // no more than asked for
      {"ab\ncd\r\nef", 1, 0, {}, 0},
      {"\n\n\r\n", 0, 10, {1, 1, 2}, 4},  // empty lines are lines
      {"ab\n", 1, 10, {3}, 3},            // no empty line after the last line end
      {"", 1, 10, {}, 0},
      {"no line end", 0, 10, {}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.data + " ended " + std::to_string(r.ended) + " most " + std::to_string(r.most));
    std::vector<std::size_t> lengths(r.most + 1, 99);
    std::size_t used = 99;
    const std::size_t n =
        hlqvr_split_lines(r.data.data(), r.data.size(), r.ended, lengths.data(), r.most, &used);
    lengths.resize(n);
    EXPECT_EQ(lengths, r.lengths);
    EXPECT_EQ(used, r.used);
  }
}

TEST(Lines, ErrorLineFramesAnItemsMessage) {
  const struct {
    const char* source;
    std::size_t line;
    const char* message;
    std::string expected;
  } rows[] = {
      {"in.txt", 12, "not an envelope", "hlqvr: in.txt:12: not an envelope\n"},
      {nullptr, 3, "empty text", "hlqvr: argument 3: empty text\n"},
      {"-", 1, nullptr, "hlqvr: -:1: \n"},
      {"f", 0, "m", "hlqvr: f:0: m\n"},
      {"f", SIZE_MAX, "m", "hlqvr: f:" + std::to_string(SIZE_MAX) + ": m\n"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hlqvr_error_line(r.source, r.line, r.message, nullptr, 0), r.expected.size());
    std::vector<char> out(r.expected.size() + 1, 'x');
    EXPECT_EQ(hlqvr_error_line(r.source, r.line, r.message, out.data(), out.size()),
              r.expected.size());
    EXPECT_EQ(std::string(out.data()), r.expected);
    char cut[8];
    EXPECT_EQ(hlqvr_error_line(r.source, r.line, r.message, cut, sizeof cut), r.expected.size());
    EXPECT_EQ(std::string(cut), r.expected.substr(0, 7)) << "cut to its room, NUL-terminated";
  }
}

}  // namespace
}  // namespace hlqvr
