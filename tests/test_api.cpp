// The C API: texts in UTF-8 at the boundary and in the VM's form inside the
// envelope, each failure's own status, and inspection, against envelopes
// built by hand with OpenSSL.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hlqvr/hlqvr.h"
#include "support/envelope_oracle.h"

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
outcome failed(hlqvr_status s) { return {s, std::nullopt}; }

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
      {"open: a NUL inside", open(env.substr(0, 30) + std::string(1, '\0') + env.substr(31)),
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
  char* out = nullptr;
  EXPECT_EQ(hlqvr_seal(nullptr, 1, 0, &out, nullptr), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(hlqvr_seal("x", 1, 0, nullptr, nullptr), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(hlqvr_open(nullptr, 1, 0, &out, nullptr), HLQVR_INVALID_ARGUMENT);
  EXPECT_EQ(hlqvr_inspect(env.data(), env.size(), nullptr), HLQVR_INVALID_ARGUMENT);
  for (int s = HLQVR_OK; s <= HLQVR_INVALID_ARGUMENT; ++s) {
    EXPECT_STRNE(hlqvr_status_text(static_cast<hlqvr_status>(s)), "unknown status");
  }
}

hlqvr_inspection inspect(const std::string& env) {
  hlqvr_inspection r{};
  EXPECT_EQ(hlqvr_inspect(env.data(), env.size(), &r), HLQVR_OK);
  return r;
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
  const hlqvr_inspection not_one = inspect("not an envelope at all, though long enough");
  EXPECT_EQ(not_one.is_envelope, 0);
  EXPECT_EQ(not_one.open_status, HLQVR_NOT_AN_ENVELOPE);
}

}  // namespace
}  // namespace hlqvr
