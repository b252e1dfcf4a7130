// The envelope codec: the writer's draws and layout, and the reader's rules,
// against envelopes sealed and opened by OpenSSL and built by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "crypto/aes128.h"
#include "encoding/base64url.h"
#include "encoding/base64url_tables.h"
#include "envelope/body_x86.h"
#include "envelope/envelope.h"
#include "envelope/envelope_encode_with.h"
#include "envelope/envelope_format.h"
#include "envelope/envelope_read.h"
#include "envelope/random_source.h"
#include "support/code_paths_here.h"
#include "support/emulation.h"
#include "support/envelope_oracle.h"
#include "support/scripted_random.h"
#include "support/two_faults.h"
#include "text/modified_utf8.h"

namespace hlqvr {
namespace {

using test::bytes;
using test::script;

struct free_result {
  void operator()(char* p) const { std::free(p); }
};

// A core's result as a string, or nullopt for null. The input is copied to
// an exact-size heap block so a sanitizer sees any read past its NUL.
template <typename Core>
std::optional<std::string> run(Core core, const std::string& in) {
  auto copy = std::make_unique<char[]>(in.size() + 1);
  std::memcpy(copy.get(), in.c_str(), in.size() + 1);
  const std::unique_ptr<char, free_result> out(core(copy.get()));
  if (!out) {
    return std::nullopt;
  }
  return std::string(out.get());
}

// Every envelope test runs on each combination of code paths this processor
// runs, and its name ends with the combination's: these helpers seal and
// open on the test's.
class OnPaths : public ::testing::TestWithParam<code_paths> {
 protected:
  const code_paths& paths() const { return GetParam(); }
  std::optional<std::string> encode(const std::string& text) const {
    return run([&](const char* t) { return envelope_encode(t, platform_random_fill, paths()); },
               text);
  }
  std::optional<std::string> encode_scripted(const std::string& text) const {
    return run([&](const char* t) { return envelope_encode(t, script::fill, paths()); }, text);
  }
  std::optional<std::string> decode(const std::string& env) const {
    return run([&](const char* e) { return envelope_decode(std::string_view(e), paths()); }, env);
  }
  opened_text envelope_open(std::string_view env) const {
    return hlqvr::envelope_open(env, paths());
  }
};

std::string paths_name(const ::testing::TestParamInfo<code_paths>& info) {
  return test::name_of(info.param);
}

class EnvelopeEncode : public OnPaths {};
class EnvelopeCodec : public OnPaths {};
class EnvelopeDecode : public OnPaths {};
class EnvelopeOpen : public OnPaths {};
INSTANTIATE_TEST_SUITE_P(Paths, EnvelopeEncode, ::testing::ValuesIn(test::every_code_paths()),
                         paths_name);
INSTANTIATE_TEST_SUITE_P(Paths, EnvelopeCodec, ::testing::ValuesIn(test::every_code_paths()),
                         paths_name);
INSTANTIATE_TEST_SUITE_P(Paths, EnvelopeDecode, ::testing::ValuesIn(test::every_code_paths()),
                         paths_name);
INSTANTIATE_TEST_SUITE_P(Paths, EnvelopeOpen, ::testing::ValuesIn(test::every_code_paths()),
                         paths_name);

bool is_alnum(const std::string& s) {
  return s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
         std::string::npos;
}

// The layout every envelope from the writer has, and what it carries: the
// last 16 characters as key and the 16 after the filler, read backwards, as
// IV open it (by OpenSSL) to the text.
void expect_well_formed(const std::string& env, const std::string& text) {
  ASSERT_GE(env.size(), 64U);
  EXPECT_EQ(env.substr(0, 4), "QVR$");
  ASSERT_TRUE(env[4] >= '4' && env[4] <= '7') << env;
  EXPECT_EQ(env[5], '1');
  const auto n = static_cast<std::size_t>(env[4] - '0');
  const std::size_t body_len =
      envelope_format::body_length(envelope_format::padded_length(text.size()));
  EXPECT_EQ(env.size(), 38 + n + body_len);
  EXPECT_TRUE(is_alnum(env.substr(6, n + 16))) << "filler and IV text";
  EXPECT_TRUE(is_alnum(env.substr(env.size() - 16))) << "key text";
  EXPECT_EQ(
      env.substr(22 + n, body_len)
          .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_EQ(test::openssl_open(env), text);
}

TEST(RandomAlnumChar, DrawsTwoOrThreeValues) {
  struct row {
    std::vector<std::uint32_t> values;
    char expected;
    std::size_t taken;
  };
  const row rows[] = {
      {{0, 0, 0}, 'A', 3},           {{1, 7, 99}, '7', 2},
      {{0, 1, 27}, 'b', 3},          {{3, 4294967295U, 99}, '5', 2},
      {{2, 2, 4294967295U}, 'V', 3},
  };
  for (const auto& r : rows) {
    script::reset(r.values);
    random_values values(script::fill);
    EXPECT_EQ(random_alnum_char(values), r.expected);
    EXPECT_EQ(values.taken(), r.taken);
  }
}

TEST(RandomFillerCount, TwoLowestBitsPlusFour) {
  for (const auto& [value, count] :
       {std::pair<std::uint32_t, std::size_t>{0, 4}, {6, 6}, {4294967295U, 7}, {5, 5}}) {
    script::reset({value});
    random_values values(script::fill);
    EXPECT_EQ(random_filler_count(values), count) << value;
  }
}

// A whole envelope from scripted draws, byte for byte. The expected body was
// made with the openssl command line tool:
//   printf hello | openssl enc -aes-128-cbc -K <KEYtext456789abc> -iv <IVtext0123456789>
TEST_P(EnvelopeEncode, ScriptedEnvelopeIsExact) {
  script::reset(test::envelope_script(1, "Fi7l3", "KEYtext456789abc", "IVtext0123456789"));
  EXPECT_EQ(encode_scripted("hello"),
            "QVR$51Fi7l3"
            "9876543210txetVI"
            "QSjspS0TpmJ02g2yYuiDbg"
            "KEYtext456789abc");
  EXPECT_EQ(script::fills, 1);

  // The same, for lengths around the block boundaries, against the layout
  // built by hand with OpenSSL.
  for (const std::size_t len : {1U, 15U, 16U, 17U, 31U, 32U, 33U, 47U, 48U, 100U}) {
    const std::string text(len, static_cast<char>('a' + len % 26));
    script::reset(
        test::envelope_script(4294967295U, "q9Z0x1Y", "k3yTEXTk3yTEXT12", "iVtextIVtext0987"));
    EXPECT_EQ(encode_scripted(text),
              test::seal(text, "k3yTEXTk3yTEXT12", "iVtextIVtext0987", "q9Z0x1Y"))
        << len << " bytes";
  }
}

TEST_P(EnvelopeEncode, EmptyTextGivesNoneAndDrawsNothing) {
  script::reset();
  EXPECT_EQ(encode_scripted(""), std::nullopt);
  EXPECT_EQ(script::fills, 0);
}

// The limits, the same on both ABIs: the longest text's envelope, with the
// most filler, is the longest a Java String holds, and one byte more is
// refused; the lengths of a 2^30 - 16 byte text do not wrap in 32 bits.
static_assert(envelope_format::max_text_length == 1'610'612'687);
static_assert(envelope_format::envelope_length(7, 1'610'612'687) == 2'147'483'629);
static_assert(envelope_format::envelope_length(7, 1'610'612'688) == 2'147'483'651);
static_assert(envelope_format::envelope_length(4, (std::size_t{1} << 30U) - 16) == 1'431'655'808);

// Lengths by text length, in bytes of the text's (modified UTF-8) form.
TEST_P(EnvelopeEncode, LengthsAndShapeAcrossBlockBoundaries) {
  struct row {
    std::string text;
    std::size_t min_len;
  };
  const row rows[] = {
      {"x", 64},
      {std::string(15, 'x'), 64},
      {std::string(16, 'x'), 85},
      {std::string(17, 'x'), 85},
      {std::string(31, 'x'), 85},
      {std::string(32, 'x'), 106},
      {std::string(47, 'x'), 106},
      {std::string(48, 'x'), 128},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       85},  // 8 x U+00E9: 16 bytes
      {"a\xc0\x80"
       "b",
       64},                              // U+0000 as C0 80
      {"\xed\xa0\xbd\xed\xb8\x80", 64},  // a surrogate pair: 6 bytes
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(test::to_hex(test::as_bytes(r.text)));
    const auto env = encode(r.text);
    ASSERT_TRUE(env.has_value());
    EXPECT_GE(env->size(), r.min_len);
    EXPECT_LE(env->size(), r.min_len + 3);
    expect_well_formed(*env, r.text);
    EXPECT_EQ(decode(*env), r.text);
  }
}

TEST_P(EnvelopeEncode, EveryCallDrawsAfresh) {
  const auto a = encode("same text");
  const auto b = encode("same text");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_NE(a->substr(a->size() - 16), b->substr(b->size() - 16));
}

// OpenSSL as the second implementation: it opens what the writer sealed, and
// the reader opens what it sealed, for random texts and a 1 MiB one.
TEST_P(EnvelopeCodec, AgreesWithOpenSslBothWays) {
  const unsigned seed = 4242;
  auto rng = test::seeded_rng(seed);
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    std::string t(1 + rng() % 200, '\0');
    for (auto& c : t) {
      c = static_cast<char>(1 + rng() % 255);  // any byte but NUL
    }
    texts.push_back(t);
  }
  texts.emplace_back(std::size_t{1} << 20U, 'M');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " text " + std::to_string(i));
    const std::string& t = texts[i];
    const auto env = encode(t);
    ASSERT_TRUE(env.has_value());
    ASSERT_EQ(test::openssl_open(*env), t);
    ASSERT_EQ(decode(*env), t);
    const std::string key = env->substr(env->size() - 16);  // any alphanumerics will do
    ASSERT_EQ(decode(test::seal(t, key, "0a1B2c3D4e5F6g7H", "xyzw")), t);
  }
}

// Envelopes made by hand: what the reader accepts, refuses and returns.
TEST_P(EnvelopeDecode, HandBuiltEnvelopes) {
  const std::string key = "0123456789abcdef";
  const std::string iv = "ZYXWVUTSRQPONMLK";
  const std::string hello = test::seal("hello");  // filler "fill", digit '4'
  const auto with = [&](std::size_t pos, char c) {
    std::string s = hello;
    s[pos] = c;
    return s;
  };
  const auto blocks = [&](const bytes& plain) {
    return test::seal_blocks(plain, key, iv, "abcd", '4');
  };
  bytes sixteen_16s(16, 16);
  bytes ends_17 = test::as_bytes("fifteen bytes..");
  ends_17.push_back(17);
  bytes ends_0 = test::as_bytes("fifteen bytes..");
  ends_0.push_back(0);
  bytes two_blocks_ending_16 = test::as_bytes(std::string(16, 'A') + std::string(15, 'B'));
  two_blocks_ending_16.push_back(16);
  bytes fill_3 = test::as_bytes("hello" + std::string(10, 'x'));
  fill_3.push_back(3);
  bytes fifteen_16s = test::as_bytes(std::string(16, 'A') + "B");
  fifteen_16s.insert(fifteen_16s.end(), 15, 16);
  // Fields laid out by hand around a body of any characters.
  const auto around = [&](const std::string& body) {
    return "QVR$41fill" + std::string(iv.rbegin(), iv.rend()) + body + key;
  };
  const std::string two_blocks_body = test::openssl_base64url(
      test::openssl_cbc(true, test::as_bytes(key), test::as_bytes(iv), bytes(32, 'b')));

  struct row {
    const char* what;
    std::string envelope;
    std::optional<std::string> expected;
  };
  const row rows[] = {
      {"plain envelope", hello, "hello"},
      {"filler digit 0, no filler", test::seal("zero", key, iv, ""), "zero"},
      {"filler digit 9, nine filler", test::seal("nine", key, iv, "123456789"), "nine"},
      {"filler of punctuation and non-ASCII", test::seal("odd", key, iv, "!\xff~\x80 "), "odd"},
      {"changed filler character", with(7, 'Q'), "hello"},
      {"text of 1 byte", test::seal("1"), "1"},
      {"text of 15 bytes", test::seal(std::string(15, 'f')), std::string(15, 'f')},
      {"text of 16 bytes", test::seal(std::string(16, 's')), std::string(16, 's')},
      {"text of 32 bytes", test::seal(std::string(32, 't')), std::string(32, 't')},
      {"seventeen x", test::seal(std::string(17, 'x')), std::string(17, 'x')},
      {"a letter and sixteen U+0010", test::seal("L" + std::string(16, '\x10')),
       "L" + std::string(16, '\x10')},
      {"last byte 1..15 cuts unexamined", blocks(fill_3), "hello" + std::string(8, 'x')},
      {"last byte 17: nothing cut", blocks(ends_17), "fifteen bytes..\x11"},
      {"last byte 0: runs to the NUL", blocks(ends_0), "fifteen bytes.."},
      {"exactly sixteen 16s kept whole", blocks(sixteen_16s), std::string(16, '\x10')},
      {"last byte 16 without a block of 16s", blocks(two_blocks_ending_16),
       std::string(16, 'A') + std::string(15, 'B') + "\x10"},
      {"last byte 16 after only fifteen 16s", blocks(fifteen_16s),
       std::string(16, 'A') + "B" + std::string(15, '\x10')},
      {"body of 43 characters, two blocks", around(two_blocks_body), std::string(32, 'b')},
      {"36 bytes", std::string("QVR$41") + std::string(30, 'A'), std::nullopt},
      {"37 bytes, body cut to one block's chars", std::string("QVR$01") + std::string(31, 'A'),
       std::nullopt},
      {"lower-case magic", "qvr$" + hello.substr(4), std::nullopt},
      {"magic with one letter off", "QVS$" + hello.substr(4), std::nullopt},
      {"version digit 0", with(5, '0'), std::nullopt},
      {"version digit 2", with(5, '2'), std::nullopt},
      {"filler digit 0x80 (negative count)", with(4, '\x80'), std::nullopt},
      // Read as unsigned bytes, these counts would fit the filler given.
      {"filler digit 0x80 before 80 filler characters",
       test::seal_blocks(test::pkcs7("high"), key, iv, std::string(80, 'f'), '\x80'), std::nullopt},
      {"filler digit 0xff before 207 filler characters",
       test::seal_blocks(test::pkcs7("high"), key, iv, std::string(207, 'f'), '\xff'),
       std::nullopt},
      {"empty body", around(""), std::nullopt},
      {"body of 1 character", around("A"), std::nullopt},
      {"body of 11 characters (8 bytes)", around(std::string(11, 'A')), std::nullopt},
      {"body of 32 characters (24 bytes)", around(two_blocks_body.substr(0, 32)), std::nullopt},
      {"filler digit ')' puts the IV text before the start", with(4, ')'), std::nullopt},
      {"filler count too large for the length", with(4, 'z'), std::nullopt},
      {"body one character short", hello.substr(0, 32) + hello.substr(33), std::nullopt},
      {"body one character long", hello.substr(0, 32) + "A" + hello.substr(32), std::nullopt},
      {"filler digit off by one", with(4, '5'), std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(decode(r.envelope), r.expected);
  }
}

// The largest body the reader takes, and the smallest, in whole blocks only.
TEST(EnvelopeFormat, LimitsOfTheDecryptLength) {
  const auto within = [](std::size_t decrypt_length) {
    envelope_format::fields f{};
    f.decrypt_length = decrypt_length;
    return envelope_format::within_limits(f);
  };
  constexpr std::size_t largest = envelope_format::max_padded_length;
  const std::pair<std::size_t, bool> rows[] = {
      {0, false},           {8, false},      {15, false},
      {16, true},           {24, false},     {32, true},
      {largest - 8, false}, {largest, true}, {largest + 16, false},
  };
  for (const auto& [length, within_limits] : rows) {
    EXPECT_EQ(within(length), within_limits) << length;
  }
}

// A 37-byte input is long enough to be read: with filler digit '*' (a count
// of -6) the IV text starts at the first byte and the body at 16.
TEST_P(EnvelopeDecode, ThirtySevenBytesAreRead) {
  // 37 = 38 + n + B with n = -6 needs B = 5, whose 3 bytes are no whole block.
  EXPECT_EQ(decode("QVR$*1" + std::string(31, 'A')), std::nullopt);
  // n = -6 and B = 22: the IV text is the envelope's first 16 bytes.
  const std::string key = "0123456789abcdef";
  const std::string head = "QVR$*1abcdefghij";  // the IV text, reversed
  const bytes iv(head.rbegin(), head.rend());
  const bytes cipher = test::openssl_cbc(true, test::as_bytes(key), iv, test::pkcs7("star"));
  EXPECT_EQ(decode(head + test::openssl_base64url(cipher) + key), "star");
}

// The body decoder is lenient: '/' stands for '_', and '+' or '=' end the run,
// leaving zeros that are decrypted with the rest.
TEST_P(EnvelopeDecode, LenientBody) {
  const std::string text(48, 'p');  // 4 blocks, a body of 86 characters
  std::string env = test::seal(text, "0123456789abcdef", "ZYXWVUTSRQPONMLK", "abcd");
  const std::size_t body = 26;
  const std::string slashed = [&] {
    std::string s = env;
    for (std::size_t i = body; i < body + 86; ++i) {
      s[i] = s[i] == '_' ? '/' : s[i];
    }
    return s;
  }();
  EXPECT_EQ(decode(slashed), text);

  for (const char stop : {'+', '='}) {
    std::string s = env;
    s[body + 70] = stop;  // inside the last block's characters
    const auto got = decode(s);
    ASSERT_TRUE(got.has_value()) << stop;
    // Blocks 1-3 decrypt untouched; the last decrypts the zero-filled tail.
    bytes cipher = test::openssl_base64url_decode(env.substr(body, 86));
    std::fill(cipher.begin() + 52, cipher.end(), 0);
    const bytes plain = test::openssl_cbc(false, test::as_bytes("0123456789abcdef"),
                                          test::as_bytes("ZYXWVUTSRQPONMLK"), cipher);
    const std::string full(plain.begin(), plain.end());
    EXPECT_EQ(got->substr(0, 48), text);
    EXPECT_EQ(full.compare(0, got->size(), *got), 0) << "the result is a prefix of the decryption";
  }
}

// A body longer than the decoder's pieces, cut by a byte it does not accept
// at and around the pieces' edges (16 KiB of characters): what comes back is
// the text up to the cut's block, and a prefix of OpenSSL's decryption of the
// body decoded up to the cut and zero-filled after it.
TEST_P(EnvelopeDecode, LongBodyCutAroundPieceEdges) {
  const std::string key = "0123456789abcdef";
  const std::string iv = "ZYXWVUTSRQPONMLK";
  std::string text(30000, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>('a' + (i * 7) % 26);
  }
  const std::string env = test::seal(text, key, iv, "abcd");
  const std::size_t body = 26;
  const std::size_t body_len = env.size() - body - 16;
  const std::size_t e = base64url_decoded_length(body_len);
  ASSERT_EQ(decode(env), text);
  for (const std::size_t cut :
       {100U, 16382U, 16383U, 16384U, 16386U, 16387U, 32766U, 32768U, 32770U, 40000U}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::string damaged = env;
    damaged[body + cut] = '+';
    const auto got = decode(damaged);
    ASSERT_TRUE(got.has_value());
    bytes cipher = test::openssl_base64url_decode(env.substr(body, cut));
    cipher.resize(e, 0);
    const bytes plain = test::openssl_cbc(false, test::as_bytes(key), test::as_bytes(iv), cipher);
    const std::string full(plain.begin(), plain.end());
    const std::size_t intact = (cut * 3 / 4) / 16 * 16;  // whole blocks before the cut
    EXPECT_GE(got->size(), intact);
    EXPECT_EQ(got->substr(0, intact), text.substr(0, intact));
    EXPECT_EQ(full.compare(0, got->size(), *got), 0) << "a prefix of the decryption";
  }
}

// envelope_open checks the text's modified UTF-8 while it decrypts, a piece
// at a time; it must say what envelope_decode and a check of the whole text
// say. Long decrypted bodies of mixed one- to four-byte sequences, and of
// ASCII (which the one-pass decoder only counts), each spoiled once (a
// refused byte, a NUL, a sequence cut short) at and around the pieces' edges
// (12 KiB of bytes) and in the last blocks, with the padding rule's every
// kind of end.
TEST_P(EnvelopeOpen, AgreesWithDecodeAndAWholeTextCheck) {
  const std::string key = "0123456789abcdef";
  const std::string iv = "ZYXWVUTSRQPONMLK";
  std::size_t checked = 0;
  std::size_t well_formed = 0;
  const bool sweep =
      !test::sanitized_and_emulated() || (paths().aes == chosen_code_paths().aes &&
                                          paths().base64url == chosen_code_paths().base64url);
  // Mixed sequences throughout, and ASCII but for the spoiler.
  for (const std::string unit :
       {"ab\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc0\x80\xed\xa0\x80z", "plain ASCII, "}) {
    std::string text;
    while (text.size() < 30000) {
      text += unit;
    }
    const auto spoil_at = [&] {
      std::vector<std::size_t> at = {0, 1, 100};
      for (const std::size_t edge : {12288U, 24576U}) {
        for (std::size_t d = 0; d < 40; ++d) {
          at.push_back(edge - 20 + d);
        }
      }
      for (std::size_t d = 1; d <= 40; ++d) {
        at.push_back(text.size() - d);
      }
      return at;
    }();
    const std::vector<std::string> spoilers = {"\xff", std::string(1, '\0'), "\xe2\x82", "\x80"};
    // Well-formed sequences of every length, laid across the pieces' edges at
    // every offset: where each piece's decryption ends (12 KiB of bytes), and
    // where its check stops, a block before that.
    const std::vector<std::string> sequences = {"\xf0\x9f\x98\x80", "\xed\xa0\xbd\xed\xb8\x80",
                                                "\xe2\x82\xac", "\xc3\xa9", "\xc0\x80"};
    // How the decrypted bytes end: PKCS#7, no fill byte, sixteen 16s after a
    // NUL, a fill byte that cuts into a sequence, and a cut far from the end.
    const auto endings = [](const std::string& t) {
      std::vector<bytes> out = {test::pkcs7(t)};
      bytes raw = test::as_bytes(t);
      raw.resize((raw.size() + 15) / 16 * 16, 0);
      out.push_back(raw);
      bytes block = test::as_bytes(t.substr(0, t.size() / 16 * 16 - 16));
      block.insert(block.end(), 16, 0);
      block.insert(block.end(), 16, 16);
      out.push_back(block);
      bytes cut = test::as_bytes(t.substr(0, t.size() / 16 * 16));
      cut.back() = 3;
      out.push_back(cut);
      // Sixteen 16s and a NUL far from the end, and a last byte of 16: the
      // cut falls well inside the bytes already checked.
      bytes early = test::as_bytes(t);
      early.insert(early.begin() + 19992, 16, 16);
      early.insert(early.begin() + 20008, 1, 0);
      early.resize((early.size() / 16 + 1) * 16, 16);
      out.push_back(early);
      return out;
    };
    const auto check = [&](const bytes& plain) {
      const std::string env = test::seal_blocks(plain, key, iv, "abcd", '4');
      const opened_text opened = envelope_open(env);
      const auto decoded = decode(env);
      ASSERT_TRUE(decoded.has_value());
      ASSERT_NE(opened.text, nullptr);
      ASSERT_EQ(std::string(opened.text), *decoded);
      ASSERT_EQ(opened.size, decoded->size());
      ASSERT_EQ(opened.vm_length, modified_utf8_length(*decoded));
      ++checked;
      well_formed += opened.vm_length.has_value() ? 1U : 0U;
    };
    for (const bytes& plain : endings(text)) {
      check(plain);
    }
    // Sanitized under an emulator, the sweeps below run on the library's own
    // choice of paths alone: the reader's piecewise check they sweep is the
    // same on every path, and the unsanitized run of this ABI and the native
    // sanitized run go through them on every path.
    if (!sweep) {
      continue;
    }
    for (const std::string& sequence : sequences) {
      for (const std::size_t edge : {12288U, 24576U}) {
        for (std::size_t at = edge - 24; at < edge + 2; ++at) {
          SCOPED_TRACE(test::to_hex(test::as_bytes(sequence)) + " at " + std::to_string(at));
          std::string t = text;
          t.replace(at, sequence.size(), sequence);
          check(test::pkcs7(t));
        }
      }
    }
    // Sanitized or under an emulator, each spoiled place takes one of the
    // endings in turn, not all of them: the native, unsanitized run takes
    // every one, on every path.
    const bool sample = test::sanitized_or_emulated();
    std::size_t turn = 0;
    for (const std::string& spoiler : spoilers) {
      for (const std::size_t at : spoil_at) {
        SCOPED_TRACE("spoiled at " + std::to_string(at));
        std::string spoiled = text;
        spoiled.replace(at, spoiler.size(), spoiler);
        const std::vector<bytes> plains = endings(spoiled);
        if (sample) {
          check(plains[turn++ % plains.size()]);
          continue;
        }
        for (const bytes& plain : plains) {
          check(plain);
        }
      }
    }
  }
  EXPECT_GT(well_formed, sweep ? 100U : 0U);
  EXPECT_LT(well_formed, checked);
}

// The one-pass body decoder against decoding and then decrypting: bodies of
// several groups with one character refused (each kind the decoder refuses,
// at and around the groups' edges), the chain carried from one call into the
// next, and the note of plain ASCII against the bytes written.
TEST(BodyOnePass, AgreesWithDecodingThenDecrypting) {
  const code_paths& paths = chosen_code_paths();
  if (!paths.one_pass) {
    GTEST_SKIP() << "this CPU does not run the one-pass body decoder";
  }
  constexpr std::size_t group = body_x86_group_chars;
  auto rng = test::seeded_rng(20261215);
  const bytes key = test::random_bytes(rng, 16);
  std::array<std::uint8_t, aes128_round_keys_size> rk{};
  paths.aes->key_expand(std::span<const std::uint8_t, 16>(key.data(), 16), rk);
  // Cipher bytes whose decryption is random, ASCII, or ASCII but for a NUL.
  enum class plain_kind { random, ascii, ascii_and_nul };
  const auto body_of = [&](std::size_t groups, plain_kind kind) {
    bytes plain = test::random_bytes(rng, groups * body_x86_group_bytes);
    if (kind != plain_kind::random) {
      for (auto& b : plain) {
        b = static_cast<std::uint8_t>(1 + (b % 127));
      }
    }
    if (kind == plain_kind::ascii_and_nul && !plain.empty()) {
      plain[plain.size() / 2] = 0;
    }
    const bytes cipher = test::openssl_cbc(true, key, bytes(16, 7), plain);
    std::string text(base64url_encoded_length(cipher.size()), '\0');
    paths.base64url->encode(cipher, text.data());
    return text;
  };
  const auto check = [&](const std::string& text, std::size_t calls) {
    std::array<std::uint8_t, 16> chain{};
    chain.fill(7);
    std::array<std::uint8_t, 16> want_chain = chain;
    bytes got(base64url_decoded_length(text.size()) + 16, 0xee);
    bytes want = got;
    // The reference: as many whole groups as come before the first refused one.
    std::size_t accepted = 0;
    while (accepted < text.size() &&
           base64url_decode_table[static_cast<std::uint8_t>(text[accepted])] != base64url_invalid) {
      ++accepted;
    }
    const std::size_t used_want = std::min(accepted, text.size()) / group * group;
    const std::size_t n =
        paths.base64url->decode(std::string_view(text).substr(0, used_want), want.data());
    paths.aes->cbc_decrypt(rk, want_chain, std::span<std::uint8_t>(want.data(), n));
    want[n] = 0xee;  // the base64url decoder ends its bytes with a NUL; the pass does not
    // The pass, in `calls` calls over successive parts.
    std::size_t used = 0;
    bool ascii = true;
    for (std::size_t c = 0; c < calls; ++c) {
      const std::size_t part = c + 1 == calls ? text.size() - used : group * (c + 1);
      const body_x86_result r = decode_decrypt_x86(std::string_view(text).substr(used, part),
                                                   got.data() + (used / 4 * 3), rk, chain);
      ASSERT_EQ(r.chars % group, 0U);
      used += r.chars;
      ascii = ascii && r.ascii;
      if (r.chars != part) {
        break;
      }
    }
    ASSERT_EQ(used, used_want);
    ASSERT_EQ(got, want);
    ASSERT_EQ(chain, want_chain);
    const bool want_ascii = std::all_of(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(n),
                                        [](std::uint8_t b) { return b >= 1 && b < 0x80; });
    EXPECT_EQ(ascii, want_ascii);
  };
  for (const plain_kind kind : {plain_kind::random, plain_kind::ascii, plain_kind::ascii_and_nul}) {
    for (const std::size_t groups : {0U, 1U, 2U, 5U}) {
      const std::string text = body_of(groups, kind);
      for (const std::size_t extra : {0U, 4U, 255U}) {
        check(text + std::string(extra, 'A'), 1);
        check(text + std::string(extra, 'A'), 2);
      }
    }
  }
  const std::string text = body_of(4, plain_kind::ascii);
  // Every neighbour of the alphabet's ranges, and bytes past ASCII.
  for (const char refused :
       {'+', '=', '.', '\0', '@', '[', '`', '{', ':', '^', '\x7f', '\x80', '\xdf', '\xff'}) {
    for (const std::size_t edge : {std::size_t{0}, group, 2 * group, 3 * group}) {
      for (const std::size_t at : {edge, edge + 1, edge + 63, edge + 64, edge + 255}) {
        SCOPED_TRACE(std::to_string(static_cast<std::uint8_t>(refused)) + " at " +
                     std::to_string(at));
        std::string spoiled = text;
        spoiled[at] = refused;
        check(spoiled, 1);
        check(spoiled, 3);
      }
    }
  }
}

// With the caller's scratch, the text is opened there exactly when the
// decrypted body and its NUL fit, and on the heap otherwise; either way it is
// the same text.
TEST_P(EnvelopeOpen, UsesTheScratchOnlyWhereTheBodyFits) {
  const std::string text(47, 'q');  // three blocks: a decrypt length of 48
  const auto env = encode(text);
  ASSERT_TRUE(env.has_value());
  for (const std::size_t size : {0U, 16U, 48U, 49U, 4096U}) {
    SCOPED_TRACE("scratch of " + std::to_string(size));
    const auto scratch = std::make_unique<std::uint8_t[]>(size);
    const opened_text opened =
        hlqvr::envelope_open(*env, paths(), std::span<std::uint8_t>(scratch.get(), size));
    ASSERT_NE(opened.text, nullptr);
    EXPECT_EQ(std::string(opened.text), text);
    EXPECT_EQ(opened.size, text.size());
    EXPECT_EQ(opened.vm_length, text.size());
    const bool fits = size > 48;
    EXPECT_EQ(opened.text == reinterpret_cast<const char*>(scratch.get()), fits);
    EXPECT_EQ(opened.block == nullptr, fits);
  }
}

// A text with a lone surrogate and a sequence that is not well-formed has no
// UTF-8 form for two reasons, and the one that comes first in the text
// decides, whether the check in the same pass (which sees only the refused
// sequence) ran over the one pass's groups or the separate steps.
TEST_P(EnvelopeOpen, TheFirstFaultDecides) {
  for (const test::two_faults& t : test::texts_with_two_faults()) {
    SCOPED_TRACE(t.what);
    const std::string env = test::seal(t.text);
    const envelope_reading r = read_envelope(env, paths(), text_check::vm_form_in_the_same_pass);
    ASSERT_EQ(r.stop, read_stop::opened);
    ASSERT_EQ(std::string_view(r.text, r.size), t.text);
    EXPECT_FALSE(r.vm_length.has_value());
    EXPECT_EQ(utf8_measure_of(r).error,
              t.lone_first ? utf8_error::lone_surrogate : utf8_error::not_well_formed);
  }
}

// What envelope_open gives where envelope_decode gives none.
TEST_P(EnvelopeOpen, NoneForNonEnvelopes) {
  for (const std::string in : {"", "QVR$41", "not an envelope at all, though long enough to be"}) {
    const opened_text opened = envelope_open(in);
    EXPECT_EQ(opened.text, nullptr);
    EXPECT_FALSE(opened.vm_length.has_value());
  }
}

}  // namespace
}  // namespace hlqvr
