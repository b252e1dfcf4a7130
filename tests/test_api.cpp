// The C API: texts in UTF-8 at the boundary and in the VM's form inside the
// envelope, each failure's own status, and inspection, against envelopes
// built by hand with OpenSSL.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "hlqvr/hlqvr.h"
#include "support/boundary_texts.h"
#include "support/envelope_oracle.h"
#include "support/two_faults.h"

namespace hlqvr {
namespace {

struct outcome {
  hlqvr_status status;
  std::optional<std::string> result;
  bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
  return os << hlqvr_status_text(o.status) << " "
            << (o.result ? test::to_hex(test::as_bytes(*o.result)) : "(none)");
}

template <typename Call>
outcome call(Call c, const std::string& in, unsigned flags) {
  char* out = nullptr;
  std::size_t len = 0;
  const hlqvr_status s = c(in.data(), in.size(), flags, &out, &len);
  outcome o{s, std::nullopt};
  if (out != nullptr) {
    EXPECT_EQ(out[len], '\0') << "a NUL after the result";
    o.result = std::string(out, len);
  }
  EXPECT_EQ(out != nullptr, s == HLQVR_OK) << "a result exactly on success";
  hlqvr_free(out);
  return o;
}

outcome seal(const std::string& text, unsigned flags = 0) { return call(hlqvr_seal, text, flags); }
outcome open(const std::string& env, unsigned flags = 0) { return call(hlqvr_open, env, flags); }

outcome ok(const std::string& s) { return {HLQVR_OK, s}; }
// Stands for whatever a caller's output held before a call.
int stale_marker = 0;
outcome failed(hlqvr_status s) { return {s, std::nullopt}; }

// The report of an inspection, which answers HLQVR_OK whatever it finds.
hlqvr_inspection inspect(const std::string& env) {
  hlqvr_inspection r{};
  EXPECT_EQ(hlqvr_inspect(env.data(), env.size(), &r), HLQVR_OK);
  return r;
}

// UTF-8 in, the VM's form inside, UTF-8 out: U+0000 travels as C0 80 and a
// supplementary character as its surrogate pair, as HotSpot hands them over.
TEST(CApi, SealsTheVmFormAndOpensUtf8) {
  struct row {
    std::string utf8;
    std::string vm_form;
  };
  const row rows[] = {
      {"plain ASCII", "plain ASCII"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {std::string("a\0b", 3), std::string("a\xc0\x80") + "b"},
      {"\xf0\x9f\x98\x80", "\xed\xa0\xbd\xed\xb8\x80"},
      {std::string("x\xf4\x8f\xbf\xbf") + "y", std::string("x\xed\xaf\xbf\xed\xbf\xbf") + "y"},
      {std::string(1000, 'm'), std::string(1000, 'm')},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(test::to_hex(test::as_bytes(r.utf8)));
    const outcome env = seal(r.utf8);
    ASSERT_EQ(env.status, HLQVR_OK);
    EXPECT_EQ(test::openssl_open(*env.result), r.vm_form) << "what the envelope carries";
    EXPECT_EQ(open(*env.result), ok(r.utf8));
    EXPECT_EQ(open(*env.result, HLQVR_RAW), ok(r.vm_form));
    // Raw sealing takes the VM's form as it stands.
    EXPECT_EQ(open(*seal(r.vm_form, HLQVR_RAW).result), ok(r.utf8));
  }
}

// Envelopes sealed elsewhere: Android's VM hands out four-byte sequences and
// seals them so; a lone surrogate has no UTF-8 form; damaged bytes are not text.
TEST(CApi, OpensWhatOtherSealersMade) {
  const struct {
    std::string sealed;
    outcome opened;
    outcome raw;
  } rows[] = {
      {"\xf0\x9f\x98\x80 device", ok("\xf0\x9f\x98\x80 device"), ok("\xf0\x9f\x98\x80 device")},
      {"lone \xed\xa0\x80", failed(HLQVR_LONE_SURROGATE), ok("lone \xed\xa0\x80")},
      {"\xed\xb0\x80", failed(HLQVR_LONE_SURROGATE), ok("\xed\xb0\x80")},
      {"\xed\xa0\xbd\xf0\x9f\x98\x80", failed(HLQVR_LONE_SURROGATE),
       ok("\xed\xa0\xbd\xf0\x9f\x98\x80")},
      {"bad \xff", failed(HLQVR_TEXT_NOT_WELL_FORMED), ok("bad \xff")},
      {"\xc0\x41", failed(HLQVR_TEXT_NOT_WELL_FORMED), ok("\xc0\x41")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(test::to_hex(test::as_bytes(r.sealed)));
    const std::string env = test::seal(r.sealed);
    EXPECT_EQ(open(env), r.opened);
    EXPECT_EQ(open(env, HLQVR_RAW), r.raw);
  }
}

// Every boundary of UTF-8's forms, each alone and between ASCII letters:
// sealed into the VM's form, opened back from it, and opened from the
// four-byte form a device seals. The bytes are written out by hand.
TEST(CApi, ConvertsAtEveryBoundaryCodePoint) {
  for (const auto& r : test::boundary_code_points()) {
    SCOPED_TRACE(r.what);
    const bool four_bytes = r.utf8.size() == 4;
    for (const auto& [before, after] : {std::pair<std::string, std::string>{"", ""}, {"a", "z"}}) {
      const std::string utf8 = before + r.utf8 + after;
      const std::string vm_form = before + r.vm_form + after;
      const outcome env = seal(utf8);
      ASSERT_EQ(env.status, HLQVR_OK);
      EXPECT_EQ(test::openssl_open(*env.result), vm_form) << "sealed in the VM's form";
      EXPECT_EQ(open(test::seal(vm_form)), ok(utf8)) << "opened from the VM's form";
      if (four_bytes) {
        EXPECT_EQ(open(test::seal(utf8)), ok(utf8)) << "opened from a device's form";
      }
    }
  }
}

// The same boundaries among supplementary characters, whose forms differ in
// length, so each conversion writes at offsets that the others moved: sealed
// from UTF-8, opened from the VM's form and from a device's, and opened raw.
TEST(CApi, ConvertsAtEveryBoundaryAmongSupplementaryCharacters) {
  for (const test::text_forms& t : test::boundaries_among_supplementary()) {
    SCOPED_TRACE(t.what);
    const outcome env = seal(t.utf8);
    ASSERT_EQ(env.status, HLQVR_OK);
    EXPECT_EQ(test::openssl_open(*env.result), t.vm_form) << "sealed in the VM's form";
    EXPECT_EQ(open(*env.result), ok(t.utf8));
    EXPECT_EQ(open(*env.result, HLQVR_RAW), ok(t.vm_form));
    EXPECT_EQ(open(test::seal(t.vm_form)), ok(t.utf8)) << "opened from the VM's form";
    EXPECT_EQ(open(test::seal(t.device_form)), ok(t.utf8)) << "opened from a device's form";
  }
}

// What is not UTF-8 does not seal, alone or after valid text; nor do the
// VM's own forms (C0 80 and encoded surrogates), which UTF-8 does not allow.
TEST(CApi, SealsOnlyUtf8) {
  const std::pair<const char*, std::string> rows[] = {
      {"continuation byte alone", "\x80"},
      {"continuation byte after a whole sequence", "\xc3\xa9\xbf"},
      {"lead byte C0, overlong", "\xc0\x80"},
      {"lead byte C1, overlong", "\xc1\xbf"},
      {"overlong three bytes", "\xe0\x9f\xbf"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf"},
      {"high surrogate", "\xed\xa0\x80"},
      {"low surrogate", "\xed\xbf\xbf"},
      {"surrogate pair, encoded", "\xed\xa0\xbd\xed\xb8\x80"},
      {"U+110000", "\xf4\x90\x80\x80"},
      {"lead byte F5", "\xf5\x80\x80\x80"},
      {"lead byte F8", "\xf8\x88\x80\x80\x80"},
      {"lead byte F8 with what would be U+10000", "\xf8\x90\x80\x80"},
      {"lead byte FF", "\xff"},
      {"two bytes cut short", "\xc3"},
      {"three bytes cut short", "\xe2\x82"},
      {"four bytes cut short", "\xf0\x9f\x98"},
      {"second byte not a continuation", "\xc3\x41"},
      {"third byte not a continuation", "\xe2\x82\x41"},
      {"fourth byte not a continuation", "\xf0\x9f\x98\xc3\xa9"},
  };
  // Cut short where the bytes after the text would complete the sequence:
  // only the given length is read.
  const std::string whole = "ab\xf0\x9f\x98\x80";
  for (std::size_t cut = 3; cut < whole.size(); ++cut) {
    char* out = nullptr;
    EXPECT_EQ(hlqvr_seal(whole.data(), cut, 0, &out, nullptr), HLQVR_TEXT_NOT_WELL_FORMED) << cut;
    hlqvr_free(out);
  }
  for (const auto& [what, bad] : rows) {
    EXPECT_EQ(seal(bad), failed(HLQVR_TEXT_NOT_WELL_FORMED)) << what;
    EXPECT_EQ(seal("text " + bad), failed(HLQVR_TEXT_NOT_WELL_FORMED)) << what << ", after text";
    EXPECT_EQ(seal(bad + " text"), failed(HLQVR_TEXT_NOT_WELL_FORMED)) << what << ", before text";
  }
}

// Opening takes what a VM hands out (its own forms, and a device's four-byte
// sequences) and nothing else: a lone surrogate has its own status.
TEST(CApi, OpensOnlyTheVmForm) {
  const std::pair<std::string, hlqvr_status> rows[] = {
      {"\xed\xa0\x80", HLQVR_LONE_SURROGATE},
      {"\xed\xaf\xbf", HLQVR_LONE_SURROGATE},
      {"\xed\xb0\x80", HLQVR_LONE_SURROGATE},
      {"\xed\xbf\xbf", HLQVR_LONE_SURROGATE},
      {"\xed\xa0\x80z", HLQVR_LONE_SURROGATE},
      {"\xed\xa0\x80\xed\xa0\x80", HLQVR_LONE_SURROGATE},
      {"\xed\xb0\x80\xed\xa0\x80", HLQVR_LONE_SURROGATE},
      {"\xed\xb0\x80\xed\xb0\x80", HLQVR_LONE_SURROGATE},
      {"\xed\xa0\x80\xc3\xa9", HLQVR_LONE_SURROGATE},
      {"\xc0\x81", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xc1\xbf", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xe0\x9f\xbf", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xf0\x8f\xbf\xbf", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xf4\x90\x80\x80", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xf8\x88\x80\x80\x80", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xf8\x90\x80\x80", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\x80", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xe2\x82", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xed\xa0", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xf0\x9f\x98", HLQVR_TEXT_NOT_WELL_FORMED},
      {"\xc3\x41", HLQVR_TEXT_NOT_WELL_FORMED},
  };
  for (const auto& [vm_form, status] : rows) {
    SCOPED_TRACE(test::to_hex(test::as_bytes(vm_form)));
    EXPECT_EQ(open(test::seal(vm_form)), failed(status));
    EXPECT_EQ(open(test::seal("text " + vm_form)), failed(status));
    EXPECT_EQ(open(test::seal(vm_form, "0123456789abcdef", "ZYXWVUTSRQPONMLK", "fill"), HLQVR_RAW),
              ok(vm_form))
        << "raw, the bytes as they are";
  }
}

// Two faults in an opened text: the first decides, for opening and for
// inspection alike; raw, the bytes open as they are.
TEST(CApi, TheFirstFaultDecides) {
  for (const test::two_faults& t : test::texts_with_two_faults()) {
    SCOPED_TRACE(t.what);
    const hlqvr_status want = t.lone_first ? HLQVR_LONE_SURROGATE : HLQVR_TEXT_NOT_WELL_FORMED;
    const std::string env = test::seal(t.text);
    EXPECT_EQ(open(env), failed(want));
    EXPECT_EQ(open(env, HLQVR_RAW), ok(t.text));
    const hlqvr_inspection report = inspect(env);
    EXPECT_EQ(report.text_status, want);
    EXPECT_EQ(report.open_status, want);
  }
}

// The argument rules, as one table: every call sets its outputs before it
// looks at anything else, so a failure leaves null and 0, and a null length
// pointer is taken where the header allows one.
TEST(CApi, ArgumentRules) {
  const std::string env = test::seal("hello");
  char* const stale = reinterpret_cast<char*>(&stale_marker);
  struct row {
    const char* what;
    hlqvr_status (*call)(const std::string& env, char** out, std::size_t* len);
    hlqvr_status want;
  };
  const row rows[] = {
      {"seal: null text with a length",
       [](const std::string&, char** o, std::size_t* l) { return hlqvr_seal(nullptr, 1, 0, o, l); },
       HLQVR_INVALID_ARGUMENT},
      {"seal: null text, no length",
       [](const std::string&, char** o, std::size_t* l) { return hlqvr_seal(nullptr, 0, 0, o, l); },
       HLQVR_EMPTY_TEXT},
      {"seal: unknown flag",
       [](const std::string&, char** o, std::size_t* l) { return hlqvr_seal("x", 1, 2, o, l); },
       HLQVR_INVALID_ARGUMENT},
      {"seal: raw and an unknown flag",
       [](const std::string&, char** o, std::size_t* l) {
         return hlqvr_seal("x", 1, HLQVR_RAW | 0x80000000U, o, l);
       },
       HLQVR_INVALID_ARGUMENT},
      {"seal: ok",
       [](const std::string&, char** o, std::size_t* l) { return hlqvr_seal("x", 1, 0, o, l); },
       HLQVR_OK},
      {"open: null envelope with a length",
       [](const std::string&, char** o, std::size_t* l) {
         return hlqvr_open(nullptr, 64, 0, o, l);
       },
       HLQVR_INVALID_ARGUMENT},
      {"open: null envelope, no length",
       [](const std::string&, char** o, std::size_t* l) { return hlqvr_open(nullptr, 0, 0, o, l); },
       HLQVR_NOT_AN_ENVELOPE},
      {"open: unknown flag",
       [](const std::string& e, char** o, std::size_t* l) {
         return hlqvr_open(e.data(), e.size(), 2, o, l);
       },
       HLQVR_INVALID_ARGUMENT},
      {"open: outside the limits",
       [](const std::string& e, char** o, std::size_t* l) {
         return hlqvr_open(e.data(), e.size() - 1, 0, o, l);
       },
       HLQVR_OUTSIDE_LIMITS},
      {"open: ok",
       [](const std::string& e, char** o, std::size_t* l) {
         return hlqvr_open(e.data(), e.size(), 0, o, l);
       },
       HLQVR_OK},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    for (const bool with_length : {true, false}) {
      char* out = stale;
      std::size_t len = 12345;
      EXPECT_EQ(r.call(env, &out, with_length ? &len : nullptr), r.want);
      if (r.want == HLQVR_OK) {
        ASSERT_NE(out, nullptr);
        ASSERT_NE(out, stale);
        EXPECT_EQ(len, with_length ? std::strlen(out) : 12345U);
        hlqvr_free(out);
      } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, with_length ? 0U : 12345U);
      }
    }
    // No place for the result at all: refused, and the length still cleared.
    std::size_t len = 12345;
    EXPECT_EQ(r.call(env, nullptr, &len), HLQVR_INVALID_ARGUMENT);
    EXPECT_EQ(len, 0U);
  }

  hlqvr_inspection report{};
  report.is_envelope = 7;
  EXPECT_EQ(hlqvr_inspect(nullptr, 5, &report), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(report.is_envelope, 0) << "the report is set even so";
  EXPECT_EQ(report.last_byte, -1);
  EXPECT_EQ(report.open_status, HLQVR_INVALID_ARGUMENT) << "as hlqvr_open would answer";
  EXPECT_EQ(hlqvr_inspect(env.data(), env.size(), nullptr), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(hlqvr_inspect(nullptr, 0, &report), HLQVR_OK);
  EXPECT_EQ(report.open_status, HLQVR_NOT_AN_ENVELOPE);
}

TEST(CApi, PaddingNames) {
  const std::pair<hlqvr_padding, const char*> rows[] = {
      {HLQVR_PADDING_NOT_REACHED, "not-reached"},
      {HLQVR_PADDING_CUT_FILL, "cut-fill"},
      {HLQVR_PADDING_CUT_BLOCK, "cut-block"},
      {HLQVR_PADDING_KEPT_BLOCK, "kept-block"},
      {HLQVR_PADDING_NONE, "none"},
  };
  for (const auto& [padding, name] : rows) {
    EXPECT_STREQ(hlqvr_padding_name(padding), name);
  }
}

// The names are the API's promise to programs: these, and no other. Each
// status has a name and a text of its own, the name in kebab case.
TEST(CApi, StatusNames) {
  const std::pair<hlqvr_status, const char*> rows[] = {
      {HLQVR_OK, "ok"},
      {HLQVR_NOT_AN_ENVELOPE, "not-an-envelope"},
      {HLQVR_OUTSIDE_LIMITS, "outside-limits"},
      {HLQVR_TEXT_NOT_WELL_FORMED, "text-not-well-formed"},
      {HLQVR_LONE_SURROGATE, "lone-surrogate"},
      {HLQVR_EMPTY_TEXT, "empty-text"},
      {HLQVR_OUT_OF_MEMORY, "out-of-memory"},
      {HLQVR_INVALID_ARGUMENT, "invalid-argument"},
  };
  const auto kebab = [](std::string_view n) {
    return !n.empty() && n.front() != '-' && n.back() != '-' &&
           n.find("--") == std::string_view::npos &&
           n.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string_view::npos;
  };
  std::set<std::string> names;
  std::set<std::string> texts;
  for (const auto& [status, name] : rows) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(hlqvr_status_name(status), name);
    EXPECT_TRUE(kebab(hlqvr_status_name(status)));
    EXPECT_TRUE(names.insert(hlqvr_status_name(status)).second);
    EXPECT_STRNE(hlqvr_status_text(status), "");
    EXPECT_TRUE(texts.insert(hlqvr_status_text(status)).second);
  }
  EXPECT_EQ(std::size(rows), std::size_t{HLQVR_INVALID_ARGUMENT + 1}) << "a row for every status";
  // An unknown status, past the last or below zero, as a C caller may pass
  // one, has a name and a text too, never null.
  for (const int unknown : {HLQVR_INVALID_ARGUMENT + 1, INT_MAX, -1, INT_MIN}) {
    SCOPED_TRACE(unknown);
    const volatile int given = unknown;
    EXPECT_STREQ(hlqvr_status_name(static_cast<hlqvr_status>(given)), "unknown-status");
    EXPECT_STREQ(hlqvr_status_text(static_cast<hlqvr_status>(given)), "unknown status");
  }
}

// A String's UTF-16 units seal in the VM's form, each unit on its own: the
// raw open gives back exactly those bytes, lone surrogates and all, and the
// UTF-8 open the text where UTF-8 can carry it.
TEST(CApi, SealsUtf16Units) {
  struct row {
    std::u16string units;
    std::string vm_form;
    outcome utf8;
  };
  const row rows[] = {
      {u"a", "a", ok("a")},
      {std::u16string(1, u'\0'), "\xc0\x80", ok(std::string(1, '\0'))},
      {u"\u007f", "\x7f", ok("\x7f")},
      {u"\u0080", "\xc2\x80", ok("\xc2\x80")},
      {u"\u07ff", "\xdf\xbf", ok("\xdf\xbf")},
      {u"\u0800", "\xe0\xa0\x80", ok("\xe0\xa0\x80")},
      {u"\uffff", "\xef\xbf\xbf", ok("\xef\xbf\xbf")},
      {u"\U0001F600", "\xed\xa0\xbd\xed\xb8\x80", ok("\xf0\x9f\x98\x80")},
      {std::u16string(1, char16_t{0xdc00}), "\xed\xb0\x80", failed(HLQVR_LONE_SURROGATE)},
      {std::u16string{char16_t{0xd800}, u'a'},
       "\xed\xa0\x80"
       "a",
       failed(HLQVR_LONE_SURROGATE)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(test::to_hex(test::as_bytes(r.vm_form)));
    char* env = nullptr;
    std::size_t env_len = 0;
    ASSERT_EQ(hlqvr_seal_utf16(reinterpret_cast<const uint16_t*>(r.units.data()), r.units.size(),
                               &env, &env_len),
              HLQVR_OK);
    const std::string envelope(env, env_len);
    hlqvr_free(env);
    EXPECT_EQ(open(envelope, HLQVR_RAW), ok(r.vm_form));
    EXPECT_EQ(open(envelope), r.utf8);
  }
  // Refused as hlqvr_seal refuses, its outputs cleared; too many units
  // unread.
  const uint16_t one = 'a';
  char stale[] = "stale";
  char* env = stale;
  std::size_t env_len = 5;
  EXPECT_EQ(hlqvr_seal_utf16(&one, 0, &env, &env_len), HLQVR_EMPTY_TEXT);
  EXPECT_EQ(env, nullptr);
  EXPECT_EQ(env_len, 0U);
  EXPECT_EQ(hlqvr_seal_utf16(nullptr, 1, &env, &env_len), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(hlqvr_seal_utf16(&one, 1, nullptr, &env_len), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(hlqvr_seal_utf16(&one, std::size_t{HLQVR_MAX_TEXT_BYTES} + 1, &env, &env_len),
            HLQVR_OUTSIDE_LIMITS);
  EXPECT_EQ(env, nullptr);
}

// The longest envelope of a text: real envelopes at each side of a block's
// boundary, their filler counted as seven; none past the longest text.
TEST(CApi, LongestEnvelope) {
  for (const std::size_t n : {1U, 2U, 3U, 14U, 15U, 16U, 17U, 31U, 32U, 33U, 47U, 48U, 49U}) {
    SCOPED_TRACE(n);
    const std::size_t longest = hlqvr_longest_envelope(n);
    for (int i = 0; i < 8; ++i) {
      const std::optional<std::string> env = seal(std::string(n, 't')).result;
      ASSERT_TRUE(env.has_value());
      EXPECT_EQ(env->size() - static_cast<std::size_t>((*env)[4] - '0') + 7, longest);
    }
  }
  EXPECT_LT(hlqvr_longest_envelope(HLQVR_MAX_TEXT_BYTES), std::size_t{HLQVR_MAX_ENVELOPE_BYTES});
  EXPECT_LE(hlqvr_longest_envelope(HLQVR_MAX_TEXT_BYTES), std::size_t{INT_MAX});
  EXPECT_EQ(hlqvr_longest_envelope(std::size_t{HLQVR_MAX_TEXT_BYTES} + 1), SIZE_MAX);
}

// Every byte's printable form: printable ASCII as it stands, the backslash
// and everything else as \xHH.
TEST(CApi, PrintableForm) {
  const std::pair<char, std::string_view> rows[] = {
      {'\0', "\\x00"},   {'\x1f', "\\x1f"}, {' ', " "},        {'"', "\""},
      {'A', "A"},        {'\\', "\\x5c"},   {'~', "~"},        {'\x7f', "\\x7f"},
      {'\x80', "\\x80"}, {'\xab', "\\xab"}, {'\xff', "\\xff"},
  };
  std::string all_in;
  std::string all_out;
  for (const auto& [byte, form] : rows) {
    char out[4] = {};
    EXPECT_EQ(std::string_view(out, hlqvr_printable(&byte, 1, out)), form) << int{byte};
    all_in += byte;
    all_out += form;
  }
  std::string out(4 * all_in.size(), '\0');
  out.resize(hlqvr_printable(all_in.data(), all_in.size(), out.data()));
  EXPECT_EQ(out, all_out);
}

// The tool's plain line: a line feed or a carriage return anywhere refuses
// it, the line feed named first; and the note after a failed open.
TEST(CApi, PlainLineAndOpenFailureNote) {
  const std::pair<std::string_view, const char*> rows[] = {
      {"", nullptr},         {"a text\t\x01 \xc3\xa9", nullptr}, {"\n", "line feed"},
      {"a\nb", "line feed"}, {"ab\r", "carriage return"},        {"\r\n", "line feed"},
  };
  for (const auto& [text, names] : rows) {
    SCOPED_TRACE(test::to_hex(test::as_bytes(std::string(text))));
    const char* why = hlqvr_plain_line_refusal(text.data(), text.size());
    if (names == nullptr) {
      EXPECT_EQ(why, nullptr);
    } else {
      ASSERT_NE(why, nullptr);
      EXPECT_NE(std::string_view(why).find(names), std::string_view::npos) << why;
    }
  }
  for (int s = HLQVR_OK; s <= HLQVR_INVALID_ARGUMENT; ++s) {
    const std::string_view note = hlqvr_open_failure_note(static_cast<hlqvr_status>(s));
    EXPECT_EQ(note.empty(), s != HLQVR_LONE_SURROGATE) << s;
  }
}

// An inspection's fields: the names, in the order the tool's inspect --json
// gives them, each with its kind and its value from the report.
TEST(CApi, InspectionFields) {
  const std::string key = "0123456789abcdef";
  // An IV that ends in a backslash, and a key byte that is no text.
  const std::string env = test::seal("hello", key, "ZYXWVUTSRQPONML\\", "fill");
  hlqvr_inspection r = inspect(env);
  r.key_text[3] = '\x01';  // a field of any bytes
  struct row {
    const char* name;
    hlqvr_field_kind kind;
    long long integer;
    const char* text;
  };
  const row rows[] = {
      {"envelope", HLQVR_FIELD_BOOLEAN, 1, ""},
      {"filler_count", HLQVR_FIELD_INTEGER, 4, ""},
      {"fields_inside", HLQVR_FIELD_BOOLEAN, 1, ""},
      {"iv_text", HLQVR_FIELD_TEXT, 0, "ZYXWVUTSRQPONML\\x5c"},
      {"key_text", HLQVR_FIELD_TEXT, 0, "012\\x01456789abcdef"},
      {"body_length", HLQVR_FIELD_INTEGER, 22, ""},
      {"decrypt_length", HLQVR_FIELD_INTEGER, 16, ""},
      {"within_limits", HLQVR_FIELD_BOOLEAN, 1, ""},
      {"last_byte", HLQVR_FIELD_INTEGER, 11, ""},
      {"padding", HLQVR_FIELD_TEXT, 0, "cut-fill"},
      {"text_length", HLQVR_FIELD_INTEGER, 5, ""},
      {"text", HLQVR_FIELD_TEXT, 0, "ok"},
      {"opens", HLQVR_FIELD_TEXT, 0, "ok"},
  };
  ASSERT_EQ(hlqvr_inspection_field_count(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    hlqvr_field f{};
    ASSERT_EQ(hlqvr_inspection_field(&r, i, &f), HLQVR_OK);
    EXPECT_STREQ(f.name, rows[i].name);
    EXPECT_EQ(f.kind, rows[i].kind);
    EXPECT_EQ(f.integer, rows[i].integer);
    EXPECT_STREQ(f.text, rows[i].text);
  }
  // A report of nothing found: false, -1, the statuses that were not reached.
  const hlqvr_inspection none = inspect("not an envelope at all, though long enough");
  hlqvr_field f{};
  ASSERT_EQ(hlqvr_inspection_field(&none, 0, &f), HLQVR_OK);
  EXPECT_EQ(f.integer, 0);
  ASSERT_EQ(hlqvr_inspection_field(&none, 8, &f), HLQVR_OK);
  EXPECT_EQ(f.integer, -1);
  ASSERT_EQ(hlqvr_inspection_field(&none, 12, &f), HLQVR_OK);
  EXPECT_STREQ(f.text, "not-an-envelope");
  EXPECT_EQ(hlqvr_inspection_field(&r, std::size(rows), &f), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(hlqvr_inspection_field(nullptr, 0, &f), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(hlqvr_inspection_field(&r, 0, nullptr), HLQVR_INVALID_ARGUMENT);
}

TEST(CApi, Version) {
  EXPECT_STREQ(hlqvr_version(), HLQVR_VERSION_STRING);
  static_assert(HLQVR_VERSION_NUMBER ==
                10000 * HLQVR_VERSION_MAJOR + 100 * HLQVR_VERSION_MINOR + HLQVR_VERSION_PATCH);
}

std::string nul_at(std::string s, std::size_t i) {
  s[i] = '\0';
  return s;
}

TEST(CApi, EachFailureHasItsStatus) {
  const std::string env = test::seal("hello");
  const struct {
    const char* what;
    outcome got;
    hlqvr_status want;
  } rows[] = {
      {"open: empty", open(""), HLQVR_NOT_AN_ENVELOPE},
      {"open: 36 bytes", open("QVR$41" + std::string(30, 'A')), HLQVR_NOT_AN_ENVELOPE},
      {"open: magic", open("qvr$" + env.substr(4)), HLQVR_NOT_AN_ENVELOPE},
      {"open: version digit", open(env.substr(0, 5) + "2" + env.substr(6)), HLQVR_NOT_AN_ENVELOPE},
      // A NUL anywhere, each field in turn, and with fields that do not fit.
      {"open: a NUL in the body", open(nul_at(env, 30)), HLQVR_NOT_AN_ENVELOPE},
      {"open raw: a NUL in the body", open(nul_at(env, 30), HLQVR_RAW), HLQVR_NOT_AN_ENVELOPE},
      {"open: a NUL in the filler", open(nul_at(env, 7)), HLQVR_NOT_AN_ENVELOPE},
      {"open: a NUL in the IV text", open(nul_at(env, 20)), HLQVR_NOT_AN_ENVELOPE},
      {"open: a NUL as the body's last", open(nul_at(env, env.size() - 17)), HLQVR_NOT_AN_ENVELOPE},
      {"open: a NUL as the key's last", open(nul_at(env, env.size() - 1)), HLQVR_NOT_AN_ENVELOPE},
      {"open: a NUL, fields past the end", open(nul_at(env.substr(0, 4) + "z" + env.substr(5), 30)),
       HLQVR_NOT_AN_ENVELOPE},
      {"open: a NUL, body a character short", open(nul_at(env.substr(0, 30) + env.substr(31), 40)),
       HLQVR_NOT_AN_ENVELOPE},
      {"open: filler count past the end", open(env.substr(0, 4) + "z" + env.substr(5)),
       HLQVR_OUTSIDE_LIMITS},
      {"open: body a character short", open(env.substr(0, 30) + env.substr(31)),
       HLQVR_OUTSIDE_LIMITS},
      {"seal: empty", seal(""), HLQVR_EMPTY_TEXT},
      {"seal: not UTF-8", seal("\xff"), HLQVR_TEXT_NOT_WELL_FORMED},
      {"seal: C0 80 is no UTF-8", seal("\xc0\x80"), HLQVR_TEXT_NOT_WELL_FORMED},
      {"seal: an encoded surrogate", seal("\xed\xa0\x80"), HLQVR_TEXT_NOT_WELL_FORMED},
      {"seal: overlong", seal("\xe0\x80\xaf"), HLQVR_TEXT_NOT_WELL_FORMED},
      {"seal: cut short", seal("ab\xe2\x82"), HLQVR_TEXT_NOT_WELL_FORMED},
      {"seal raw: a NUL", seal(std::string("a\0b", 3), HLQVR_RAW), HLQVR_TEXT_NOT_WELL_FORMED},
      {"seal: unknown flag", seal("x", 2), HLQVR_INVALID_ARGUMENT},
      {"open: unknown flag", open(env, 4), HLQVR_INVALID_ARGUMENT},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.got, failed(r.want)) << r.what;
  }
  // Each status has a text of its own.
  std::set<std::string> texts;
  for (int s = HLQVR_OK; s <= HLQVR_INVALID_ARGUMENT; ++s) {
    EXPECT_STRNE(hlqvr_status_text(static_cast<hlqvr_status>(s)), "unknown status");
    EXPECT_TRUE(texts.insert(hlqvr_status_text(static_cast<hlqvr_status>(s))).second) << s;
  }
}

// Inspection reports every step, and what opening would answer.
TEST(CApi, InspectsEveryStep) {
  const std::string key = "0123456789abcdef";
  const std::string iv = "ZYXWVUTSRQPONMLK";
  const hlqvr_inspection hello = inspect(test::seal("hello", key, iv, "fill"));
  EXPECT_EQ(hello.is_envelope, 1);
  EXPECT_EQ(hello.filler_count, 4);
  EXPECT_EQ(hello.fields_inside, 1);
  EXPECT_STREQ(hello.iv_text, iv.c_str());
  EXPECT_STREQ(hello.key_text, key.c_str());
  EXPECT_EQ(hello.body_length, 22U);
  EXPECT_EQ(hello.decrypt_length, 16U);
  EXPECT_EQ(hello.within_limits, 1);
  EXPECT_EQ(hello.last_byte, 11);
  EXPECT_EQ(hello.padding, HLQVR_PADDING_CUT_FILL);
  EXPECT_EQ(hello.text_length, 5U);
  EXPECT_EQ(hello.text_status, HLQVR_OK);
  EXPECT_EQ(hello.open_status, HLQVR_OK);

  const auto blocks = [&](test::bytes plain) {
    return inspect(test::seal_blocks(plain, key, iv, "abcd", '4'));
  };
  test::bytes ends_17 = test::as_bytes("fifteen bytes..");
  ends_17.push_back(17);
  const hlqvr_inspection no_cut = blocks(ends_17);
  EXPECT_EQ(no_cut.last_byte, 17);
  EXPECT_EQ(no_cut.padding, HLQVR_PADDING_NONE);
  EXPECT_EQ(no_cut.text_length, 16U);
  EXPECT_EQ(blocks(test::bytes(16, 16)).padding, HLQVR_PADDING_KEPT_BLOCK);
  EXPECT_EQ(inspect(test::seal(std::string(16, 's'))).padding, HLQVR_PADDING_CUT_BLOCK);
  const hlqvr_inspection lone = inspect(test::seal("\xed\xa0\x80"));
  EXPECT_EQ(lone.text_status, HLQVR_LONE_SURROGATE);
  EXPECT_EQ(lone.open_status, HLQVR_LONE_SURROGATE);

  const std::string env = test::seal("hello");
  const hlqvr_inspection outside = inspect(env.substr(0, 4) + "z" + env.substr(5));
  EXPECT_EQ(outside.is_envelope, 1);
  EXPECT_EQ(outside.filler_count, 'z' - '0');
  EXPECT_EQ(outside.fields_inside, 0);
  EXPECT_STREQ(outside.iv_text, "");
  EXPECT_EQ(outside.open_status, HLQVR_OUTSIDE_LIMITS);
  const hlqvr_inspection short_body = inspect(env.substr(0, 30) + env.substr(31));
  EXPECT_EQ(short_body.fields_inside, 1);
  EXPECT_EQ(short_body.body_length, 21U);
  EXPECT_EQ(short_body.decrypt_length, 15U);
  EXPECT_EQ(short_body.within_limits, 0);
  EXPECT_EQ(short_body.last_byte, -1);
  EXPECT_EQ(short_body.padding, HLQVR_PADDING_NOT_REACHED);
  EXPECT_EQ(short_body.open_status, HLQVR_OUTSIDE_LIMITS);
  // The fields end exactly at the envelope's end (an empty body), or one
  // character past it.
  const std::string empty_body = "QVR$41fill" + iv + key;
  const hlqvr_inspection fits = inspect(empty_body);
  EXPECT_EQ(fits.fields_inside, 1);
  EXPECT_EQ(fits.body_length, 0U);
  EXPECT_EQ(fits.within_limits, 0);
  EXPECT_EQ(fits.open_status, HLQVR_OUTSIDE_LIMITS);
  const hlqvr_inspection one_past = inspect("QVR$51fill" + iv + key);
  EXPECT_EQ(one_past.fields_inside, 0);
  EXPECT_EQ(one_past.filler_count, 5);
  // The shortest envelope, and a count that puts the IV text at its first
  // byte, or one before it.
  EXPECT_EQ(inspect("QVR$41" + std::string(31, 'A')).is_envelope, 1);
  EXPECT_EQ(inspect("QVR$41" + std::string(30, 'A')).is_envelope, 0);
  EXPECT_EQ(inspect("QVR$*1" + std::string(31, 'A')).fields_inside, 1);
  EXPECT_EQ(inspect("QVR$)1" + std::string(31, 'A')).fields_inside, 0);
  // A last byte of 0 cuts nothing: the text runs to its first NUL.
  test::bytes ends_0 = test::as_bytes("fifteen bytes..");
  ends_0.push_back(0);
  const hlqvr_inspection zero = blocks(ends_0);
  EXPECT_EQ(zero.last_byte, 0);
  EXPECT_EQ(zero.padding, HLQVR_PADDING_NONE);
  EXPECT_EQ(zero.text_length, 15U);
  // A filler count byte of 0x80 and up is negative: no fields, however long.
  const hlqvr_inspection high =
      inspect(test::seal_blocks(test::pkcs7("high"), key, iv, std::string(80, 'f'), '\x80'));
  EXPECT_EQ(high.is_envelope, 1);
  EXPECT_EQ(high.filler_count, -128 - '0');
  EXPECT_EQ(high.fields_inside, 0);

  const hlqvr_inspection not_one = inspect("not an envelope at all, though long enough");
  EXPECT_EQ(not_one.is_envelope, 0);
  EXPECT_EQ(not_one.open_status, HLQVR_NOT_AN_ENVELOPE);
}

// The last byte OpenSSL decrypts from an envelope's fields: the body as
// whole blocks under the last 16 characters as key.
int oracle_last_byte(const std::string& env, const std::string& iv) {
  const std::size_t n = static_cast<std::size_t>(env[4] - '0');
  const std::string body = env.substr(22 + n, env.size() - 38 - n);
  test::bytes cipher = test::openssl_base64url_decode(body);
  cipher.resize(cipher.size() / 16 * 16);
  const test::bytes plain = test::openssl_cbc(false, test::as_bytes(env.substr(env.size() - 16)),
                                              test::as_bytes(iv), cipher);
  return plain.empty() ? -1 : plain.back();
}

// An envelope cut short inside each of its fields, as inspection reports it,
// and what opening answers for it. The envelope is 85 characters: "QVR$",
// the count 4, "1", filler [6, 10), IV text [10, 26), a 43-character body
// [26, 69), key text [69, 85). Cut, the key text is the last 16 characters
// left, and the body what lies between it and the IV text.
TEST(CApi, InspectsCutEnvelopes) {
  const std::string key = "0123456789abcdef";
  const std::string iv = "ZYXWVUTSRQPONMLK";
  const std::string env = test::seal("twenty characters...", key, iv, "fill");
  ASSERT_EQ(env.size(), 85U);
  struct row {
    const char* what;
    std::size_t cut;
    int is_envelope;
    int fields_inside;
    std::size_t body_length;
    std::size_t decrypt_length;
    int within_limits;
    std::optional<hlqvr_status> open_status;  // none: bytes under the wrong key
  };
  const hlqvr_status none = HLQVR_NOT_AN_ENVELOPE;
  const hlqvr_status outside = HLQVR_OUTSIDE_LIMITS;
  const row rows[] = {
      {"inside the magic", 2, 0, 0, 0, 0, 0, none},
      {"after the filler count", 5, 0, 0, 0, 0, 0, none},
      {"inside the filler", 8, 0, 0, 0, 0, 0, none},
      {"inside the IV text", 20, 0, 0, 0, 0, 0, none},
      {"inside the body, one short of the shortest", 36, 0, 0, 0, 0, 0, none},
      {"inside the body, the shortest", 37, 1, 0, 0, 0, 0, outside},
      {"no room for the key text after the IV text", 41, 1, 0, 0, 0, 0, outside},
      {"the key text right after the IV text", 42, 1, 1, 0, 0, 0, outside},
      {"inside the body, short of a block", 48, 1, 1, 6, 4, 0, outside},
      {"inside the body, a whole block", 64, 1, 1, 22, 16, 1, std::nullopt},
      {"inside the key text", 70, 1, 1, 28, 21, 0, outside},
      {"the key text a character short", 84, 1, 1, 42, 31, 0, outside},
      {"whole", 85, 1, 1, 43, 32, 1, HLQVR_OK},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string cut = env.substr(0, r.cut);
    const hlqvr_inspection got = inspect(cut);
    EXPECT_EQ(got.is_envelope, r.is_envelope);
    EXPECT_EQ(got.filler_count, r.is_envelope != 0 ? 4 : 0);
    EXPECT_EQ(got.fields_inside, r.fields_inside);
    EXPECT_STREQ(got.iv_text, r.fields_inside != 0 ? iv.c_str() : "");
    EXPECT_EQ(got.key_text, r.fields_inside != 0 ? cut.substr(cut.size() - 16) : "");
    EXPECT_EQ(got.body_length, r.body_length);
    EXPECT_EQ(got.decrypt_length, r.decrypt_length);
    EXPECT_EQ(got.within_limits, r.within_limits);
    if (r.within_limits != 0) {
      EXPECT_EQ(got.last_byte, oracle_last_byte(cut, iv));
      EXPECT_NE(got.padding, HLQVR_PADDING_NOT_REACHED);
    } else {
      EXPECT_EQ(got.last_byte, -1);
      EXPECT_EQ(got.padding, HLQVR_PADDING_NOT_REACHED);
      EXPECT_EQ(got.text_length, 0U);
      EXPECT_EQ(got.text_status, HLQVR_OK);
    }
    if (r.open_status) {
      EXPECT_EQ(got.open_status, *r.open_status);
    }
    EXPECT_EQ(got.open_status, open(cut).status) << "as opening answers";
  }
  // A NUL in any field: not an envelope, nothing read.
  for (const std::size_t at : {1U, 4U, 7U, 15U, 30U, 68U, 80U, 84U}) {
    SCOPED_TRACE("a NUL at " + std::to_string(at));
    const hlqvr_inspection got = inspect(nul_at(env, at));
    EXPECT_EQ(got.is_envelope, 0);
    EXPECT_EQ(got.filler_count, 0);
    EXPECT_EQ(got.fields_inside, 0);
    EXPECT_STREQ(got.key_text, "");
    EXPECT_EQ(got.last_byte, -1);
    EXPECT_EQ(got.open_status, HLQVR_NOT_AN_ENVELOPE);
  }
}

// The magic, a byte at a time: any other byte in any of its four places, a
// change of case among them, and the envelope is none.
TEST(CApi, EveryByteOfTheMagicCounts) {
  const std::string env = test::seal("hello");
  ASSERT_EQ(open(env), ok("hello"));
  for (std::size_t at = 0; at < 4; ++at) {
    for (const char other : {'\x01', ' ', '$', 'Q', 'V', 'R', 'q', 'v', 'r', '\x7f', '\xd1'}) {
      if (other == env[at]) {
        continue;
      }
      std::string bad = env;
      bad[at] = other;
      SCOPED_TRACE(testing::Message() << "byte " << at << " as " << static_cast<int>(other));
      EXPECT_EQ(open(bad), failed(HLQVR_NOT_AN_ENVELOPE));
      EXPECT_EQ(inspect(bad).is_envelope, 0);
    }
  }
}

}  // namespace
}  // namespace hlqvr
