// The check and rewrite of decoded bytes before they reach the VM, against a
// table of forms that must be refused or rewritten, and against the plain
// reference reading in support/ over every short text and across the ASCII
// fast path's boundaries.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/boundary_texts.h"
#include "support/modified_utf8_reference.h"
#include "support/test_support.h"
#include "text/modified_utf8.h"

namespace hlqvr {
namespace {

// What the library makes of the text: the rewritten text, or nullopt when it
// refuses it. Input and output are exact-size heap blocks, so a sanitizer
// sees any access past either.
std::optional<std::string> library(const std::string& text) {
  auto in = std::make_unique<char[]>(text.size());
  std::memcpy(in.get(), text.data(), text.size());
  const std::string_view view(in.get(), text.size());
  const auto length = modified_utf8_length(view);
  if (!length) {
    return std::nullopt;
  }
  auto out = std::make_unique<char[]>(*length + 1);
  rewrite_as_modified_utf8(view, out.get());
  EXPECT_EQ(std::strlen(out.get()), *length) << "the length the check announced";
  return std::string(out.get(), *length);
}

std::string hex(const std::string& s) { return test::to_hex(test::bytes(s.begin(), s.end())); }

TEST(ModifiedUtf8, KnownForms) {
  struct row {
    std::string text;
    std::optional<std::string> handed;
    const char* what;
  };
  const row rows[] = {
      {"plain", "plain", "ASCII"},
      {"\xc0\x80", "\xc0\x80", "U+0000 as C0 80"},
      {"\xc2\x80\xdf\xbf", "\xc2\x80\xdf\xbf", "two-byte ends"},
      {"\xe0\xa0\x80\xef\xbf\xbf", "\xe0\xa0\x80\xef\xbf\xbf", "three-byte ends"},
      {"\xed\xa0\x80", "\xed\xa0\x80", "a lone surrogate"},
      {"\xf0\x90\x80\x80", "\xed\xa0\x80\xed\xb0\x80", "U+10000 as a surrogate pair"},
      {"\xf4\x8f\xbf\xbf", "\xed\xaf\xbf\xed\xbf\xbf", "U+10FFFF as a surrogate pair"},
      {"\xf0\x8f\xbf\xbf", std::nullopt, "overlong four-byte form"},
      {"\xf4\x90\x80\x80", std::nullopt, "past U+10FFFF"},
      {"\xc0\x41", std::nullopt, "C0 with an ASCII byte"},
      {"\xc0\x81", std::nullopt, "C0 with a continuation other than 80"},
      {"\xc0\xbf", std::nullopt, "C0 BF"},
      {"\xc1\xbf", std::nullopt, "overlong two-byte form"},
      {"\xe0\x9f\xbf", std::nullopt, "overlong three-byte form"},
      {"\xe1\x80\x41", std::nullopt, "third byte not a continuation"},
      {"\xe1\x80\xc0", std::nullopt, "third byte a lead byte"},
      {"\xf1\x80\x41\x80", std::nullopt, "third of four not a continuation"},
      {"\xf1\x80\x80\x41", std::nullopt, "fourth of four not a continuation"},
      {"\xf1\x80\x80\xff", std::nullopt, "fourth of four FF"},
      {"\xf0\x9f\x98", std::nullopt, "four-byte form cut short"},
      {"\xe2\x82", std::nullopt, "three-byte form cut short"},
      {"\x80", std::nullopt, "stray continuation"},
      {"\xf8\x80\x80\x80\x80", std::nullopt, "five-byte form"},
      {"\xff", std::nullopt, "FF"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.what) + ": " + hex(r.text));
    EXPECT_EQ(library(r.text), r.handed);
    EXPECT_EQ(test::reference_modified_utf8(r.text), r.handed) << "the reference disagrees";
  }
}

// Every boundary of the sequence lengths among supplementary characters: a
// device's form is rewritten into the VM's at offsets the earlier rewrites
// moved, into a block of exactly the announced length; the VM's own form is
// kept as it is.
TEST(ModifiedUtf8, RewritesEveryBoundaryAmongSupplementaryCharacters) {
  for (const test::text_forms& t : test::boundaries_among_supplementary()) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(library(t.device_form), t.vm_form);
    EXPECT_EQ(library(t.vm_form), t.vm_form);
  }
}

// ASCII runs of every length around the sixteen-byte fast path, then a form
// that is refused, rewritten or kept, then more ASCII: the fast path must
// hand over to the byte-wise check exactly where the run ends.
TEST(ModifiedUtf8, AsciiRunsBeforeEveryKindOfForm) {
  const std::string tails[] = {
      "\x80", "\xc0\x41",         "\xf0\x8f\xbf\xbf", "\xe1\x80\x41", "\xf1\x80\x80",
      "\xc3", "\xf0\x9f\x98\x80", "\xc0\x80",         "\xed\xb0\x80", "\xc3\xa9",
      "",
  };
  for (std::size_t run = 0; run <= 50; ++run) {
    for (const auto& tail : tails) {
      for (const std::size_t after : {0U, 1U, 17U}) {
        const std::string text = std::string(run, 'a') + tail + std::string(after, 'z');
        ASSERT_EQ(library(text), test::reference_modified_utf8(text))
            << run << " ASCII bytes, then " << hex(tail) << ", then " << after;
      }
    }
  }
}

// Every text of one and two bytes; three bytes with every lead and the
// continuation bytes at the edges of their ranges; four bytes with every
// lead from F0, every second byte, and edge bytes after it.
TEST(ModifiedUtf8, AgreesWithTheReferenceOnShortTexts) {
  const std::array<char, 12> edges = {'\x01', '\x41', '\x7f', '\x80', '\x8f', '\x90',
                                      '\x9f', '\xa0', '\xbf', '\xc0', '\xf4', '\xff'};
  std::string t;
  const auto same = [&] { return library(t) == test::reference_modified_utf8(t); };
  for (int a = 1; a < 256; ++a) {
    t.assign(1, static_cast<char>(a));
    ASSERT_TRUE(same()) << hex(t);
    for (int b = 1; b < 256; ++b) {
      t.assign({static_cast<char>(a), static_cast<char>(b)});
      ASSERT_TRUE(same()) << hex(t);
      for (const char c : edges) {
        t.assign({static_cast<char>(a), static_cast<char>(b), c});
        ASSERT_TRUE(same()) << hex(t);
      }
    }
  }
  for (int a = 0xf0; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      for (const char c : edges) {
        for (const char d : edges) {
          t.assign({static_cast<char>(a), static_cast<char>(b), c, d});
          ASSERT_TRUE(same()) << hex(t);
        }
      }
    }
  }
}

// The scan a reader runs as bytes arrive, over ASCII runs long enough for its
// fast steps with a NUL, a refused byte, a two-byte form or a three-byte one
// cut short at every position (the last ones ending the text),
// fed all at once and in pieces of 64 and of 7 bytes (never past a piece's
// end, whichever step reaches it), then told where the text ends:
// where it stops and what it counted agree with modified_utf8_length on the
// text up to the NUL.
TEST(ModifiedUtf8, ScanAgreesWithTheWholeCheck) {
  constexpr std::size_t size = 150;
  for (const std::string& stop : {std::string(1, '\0'), std::string("\x80"),
                                  std::string("\xc3\xa9"), std::string("\xe2\x82")}) {
    for (std::size_t at = 0; at + stop.size() <= size; ++at) {
      std::string text(size, 'q');
      text.replace(at, stop.size(), stop);
      const std::size_t nul = std::min(text.find('\0'), text.size());
      const auto whole = modified_utf8_length(std::string_view(text.data(), nul));
      for (const std::size_t step : {text.size(), std::size_t{64}, std::size_t{7}}) {
        SCOPED_TRACE(testing::Message() << "at " << at << ", pieces of " << step);
        modified_utf8_scan scan;
        for (std::size_t limit = step; limit < text.size() + step; limit += step) {
          scan_modified_utf8(scan, text.data(), std::min(limit, text.size()));
          ASSERT_LE(scan.checked, std::min(limit, text.size())) << "past the limit";
        }
        ASSERT_LE(scan.checked, nul);
        EXPECT_EQ(modified_utf8_length(std::string_view(text.data(), scan.checked)), scan.length);
        switch (scan.stopped) {
          case modified_utf8_scan::stop::nul:
            EXPECT_EQ(scan.checked, nul);
            EXPECT_EQ(scan.length, whole);
            break;
          case modified_utf8_scan::stop::refused:
            EXPECT_FALSE(whole.has_value());
            break;
          case modified_utf8_scan::stop::none: {
            const auto rest = modified_utf8_length(
                std::string_view(text.data() + scan.checked, nul - scan.checked));
            ASSERT_EQ(rest.has_value(), whole.has_value());
            if (rest) {
              EXPECT_EQ(scan.length + *rest, whole);
            }
            break;
          }
        }
        // Told the text ends at its NUL, the scan reaches it exactly when the
        // text is well-formed.
        scan_modified_utf8(scan, text.data(), nul, true);
        EXPECT_EQ(scan.checked == nul, whole.has_value());
        if (whole) {
          EXPECT_EQ(scan.length, *whole);
        }
      }
    }
  }
}

// Bytes a reader knows to be ASCII are counted only where the scan, brought
// up to them, stands at their start: not behind a sequence cut by `from`, not
// after a NUL, and not at all for an empty range. Either way the scan then
// finishes the text as a scan of the whole would.
TEST(ModifiedUtf8, KnownAsciiIsCountedOnlyWhereTheScanStands) {
  struct known_case {
    const char* name;
    std::string text;
    std::size_t from;
    std::size_t to;
    std::size_t checked_after;  // where the scan stands after the known range
  };
  const std::string ascii(100, 'q');
  const std::string cut_sequence = std::string(39, 'q') + "\xc3\xa9" + std::string(59, 'q');
  const std::string nul_first = std::string(20, 'q') + '\0' + std::string(79, 'q');
  const std::vector<known_case> cases = {
      {"counted", ascii, 40, 90, 90},
      {"from the start", ascii, 0, 100, 100},
      {"a sequence cut by from", cut_sequence, 40, 90, 39},
      {"after a NUL", nul_first, 40, 90, 20},
      {"empty range", ascii, 40, 40, 0},
  };
  for (const known_case& c : cases) {
    SCOPED_TRACE(c.name);
    modified_utf8_scan scan;
    scan_modified_utf8_known_ascii(scan, c.text.data(), c.from, c.to);
    EXPECT_EQ(scan.checked, c.checked_after);
    EXPECT_EQ(modified_utf8_length(std::string_view(c.text.data(), scan.checked)), scan.length);
    const std::size_t nul = std::min(c.text.find('\0'), c.text.size());
    scan_modified_utf8(scan, c.text.data(), nul, true);
    EXPECT_EQ(scan.checked, nul);
    EXPECT_EQ(scan.length, modified_utf8_length(std::string_view(c.text.data(), nul)));
  }
}

}  // namespace
}  // namespace hlqvr
