// base64url: RFC 4648 vectors in the url form, the encoder's lengths, and the
// lenient decoder's rules for what ends a run.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/base64url.h"
#include "support/code_paths_here.h"
#include "support/envelope_oracle.h"
#include "support/test_support.h"

namespace hlqvr {
namespace {

using test::bytes;
using test::from_hex;

using encoder = void (*)(std::span<const std::uint8_t>, char*);

// Every encoder this CPU runs: each test goes through all of them.
std::vector<std::pair<const char*, encoder>> encoders() {
  std::vector<std::pair<const char*, encoder>> e;
  for (const base64url_impl* impl : test::every_base64url()) {
    e.emplace_back(impl->name, impl->encode);
  }
  return e;
}

std::string encode(const bytes& b, encoder enc = chosen_code_paths().base64url->encode) {
  // Exact-size input and output blocks, so a sanitizer sees any access past them.
  auto in = std::make_unique<std::uint8_t[]>(b.size());
  std::copy(b.begin(), b.end(), in.get());
  auto out = std::make_unique<char[]>(base64url_encoded_length(b.size()) + 1);
  enc(std::span<const std::uint8_t>(in.get(), b.size()), out.get());
  return out.get();
}

struct decoded {
  bytes data;
  std::size_t result;
  bool operator==(const decoded&) const = default;
};

using decoder = std::size_t (*)(std::string_view, std::uint8_t*);

// Every decoder this CPU runs.
std::vector<std::pair<const char*, decoder>> decoders() {
  std::vector<std::pair<const char*, decoder>> d;
  for (const base64url_impl* impl : test::every_base64url()) {
    d.emplace_back(impl->name, impl->decode);
  }
  return d;
}

// What every decoder makes of the text; they must all agree.
decoded decode(const std::string& text) {
  std::optional<decoded> first;
  for (const auto& [name, dec] : decoders()) {
    // Exact-size input and output blocks, so a sanitizer sees any access past
    // them: the input is copied so that its NUL is the last byte of its block.
    auto in = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(in.get(), text.c_str(), text.size() + 1);
    const std::size_t cap = base64url_decoded_length(text.size()) + 1;
    auto out = std::make_unique<std::uint8_t[]>(cap);
    const std::size_t n = dec(std::string_view(in.get(), text.size()), out.get());
    EXPECT_LT(n, cap) << name;
    EXPECT_EQ(out[n], 0) << name << ": no NUL after the bytes";
    const decoded d{bytes(out.get(), out.get() + n), n};
    if (!first) {
      first = d;
    }
    EXPECT_EQ(d, *first) << name << " differs from " << decoders().front().first;
  }
  return *first;
}

// RFC 4648 sections 9 and 10, plus rows with symbols 62 and 63.
TEST(Base64url, Rfc4648Vectors) {
  std::ifstream in(test::vector_path("base64-rfc4648.txt"));
  ASSERT_TRUE(in);
  std::string line;
  bool valid = false;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line[0] == '[') {
      valid = line == "[valid]";
      continue;
    }
    if (!valid) {
      continue;
    }
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      f.push_back(line.substr(start, tab - start));
    }
    f.push_back(line.substr(start));
    ASSERT_GE(f.size(), 3U) << line;
    SCOPED_TRACE(f.size() > 3 ? f[3] : line);
    const bytes raw = from_hex(f[0]);
    for (const auto& [name, enc] : encoders()) {
      EXPECT_EQ(encode(raw, enc), f[2]) << name;
    }
    EXPECT_EQ(decode(f[2]).data, raw);
    // The padded standard form decodes alike where it has no '+': '=' only
    // ends the run, and '/' counts as 63.
    if (f[1].find('+') == std::string::npos) {
      EXPECT_EQ(decode(f[1]).data, raw);
    }
    ++rows;
  }
  EXPECT_GE(rows, 15);
}

// The length functions where 4n and 3k no longer fit a 32-bit size_t: the
// encoded length of the longest ciphertext an envelope may carry and of 2^30
// bytes, and the decoded length of the longest run and of 1,431,655,787.
static_assert(base64url_encoded_length(std::size_t{1} << 30U) == 1'431'655'766);
static_assert(base64url_encoded_length(1'610'612'688) == 2'147'483'584);
static_assert(base64url_encoded_length(3 * (SIZE_MAX / 4)) == 4 * (SIZE_MAX / 4));
static_assert(base64url_decoded_length(1'431'655'787) == 1'073'741'840);
static_assert(base64url_decoded_length(SIZE_MAX) == (3 * (SIZE_MAX / 4)) + 2);

TEST(Base64url, EncodedLengthsAndAlphabet) {
  const std::pair<std::size_t, std::size_t> lengths[] = {
      {0, 0}, {1, 2}, {2, 3}, {3, 4}, {16, 22}, {32, 43}, {48, 64},
  };
  for (const auto& [n, chars] : lengths) {
    EXPECT_EQ(encode(bytes(n, 0xa5)).size(), chars) << n << " bytes";
  }
  EXPECT_EQ(encode({0xfb, 0xff, 0xbf}), "-_-_");
}

// Every byte value at every position, lengths 0..100 (the vector encoder's
// steps and every tail): the round trip is exact, the decoder's result is n,
// every encoder writes the same text, and none holds '+', '/' or '='.
TEST(Base64url, RoundTripAllBytesAndLengths) {
  for (std::size_t n = 0; n <= 100; ++n) {
    for (unsigned shift = 0; shift < 256; ++shift) {
      bytes raw(n);
      for (std::size_t i = 0; i < n; ++i) {
        raw[i] = static_cast<std::uint8_t>(i * 67 + shift);
      }
      const std::string text = encode(raw, base64url_scalar.encode);
      for (const auto& [name, enc] : encoders()) {
        ASSERT_EQ(encode(raw, enc), text) << name << " n " << n;
      }
      ASSERT_EQ(text.size(), base64url_encoded_length(n));
      ASSERT_EQ(text.find_first_of("+/="), std::string::npos) << text;
      const decoded d = decode(text);
      ASSERT_EQ(d.result, n);
      ASSERT_EQ(d.data, raw) << "n " << n << " shift " << shift;
      // In place: the bytes at the end of one exact-size block, ending 16
      // bytes after the text and its NUL will, as the envelope lays them out.
      for (const auto& [name, enc] : encoders()) {
        const std::size_t block = base64url_encoded_length(n) + 16;
        auto shared = std::make_unique<char[]>(block);
        char* const tail = shared.get() + block - n;
        std::copy(raw.begin(), raw.end(), tail);
        enc(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(tail), n),
            shared.get());
        ASSERT_EQ(std::string(shared.get()), text) << name << " in place, n " << n;
      }
    }
  }
}

TEST(Base64url, LenientDecoding) {
  struct row {
    std::string text;
    std::string hex;
    const char* why;
  };
  const row rows[] = {
      {"", "", "empty"},
      {"Q", "", "a single leftover character is dropped"},
      {"QQ", "41", ""},
      {"QR", "41", "the dropped bits need not be zero"},
      {"QUI", "4142", ""},
      {"QUJD", "414243", ""},
      {"QUJDRA", "41424344", ""},
      {"QUJD=", "414243", "decoding ends at '='"},
      {"QUJDRA==", "41424344", ""},
      {"QU+JD", "41", "'+' is not accepted and ends the run"},
      {"QUJ DRA", "4142", "a space ends the run"},
      {"QUJD\x80QUJD", "414243", "a byte from 0x80 up ends the run"},
      {"////", "ffffff", "'/' counts as 63"},
      {"____", "ffffff", ""},
      {"AA/_", "000fff", ""},
      {"AAAAAA", "00000000", "zero bytes are counted, not taken for the end"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("\"" + r.text + "\" " + r.why);
    const decoded d = decode(r.text);
    EXPECT_EQ(test::to_hex(d.data), r.hex);
    EXPECT_EQ(d.result, r.hex.size() / 2);
  }
}

// Every accepted character, '/' included, at every position of a long run
// (so through the vector decoder's lanes and its scalar tail), against
// OpenSSL's decoder.
TEST(Base64url, EveryCharacterInEveryLane) {
  const std::string accepted = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_/";
  for (std::size_t shift = 0; shift < accepted.size(); ++shift) {
    for (const std::size_t len : {20U, 63U, 64U, 100U, 131U}) {
      std::string text;
      for (std::size_t i = 0; i < len; ++i) {
        text += accepted[(i + shift) % accepted.size()];
      }
      const std::string whole = text.substr(0, len - len % 4);  // OpenSSL wants whole groups
      EXPECT_EQ(decode(whole).data, test::openssl_base64url_decode(whole)) << whole;
      EXPECT_EQ(decode(text).result, base64url_decoded_length(len));
    }
  }
}

// The Part's decoder as written: count the accepted run, then take 6 bits a
// character and keep every whole byte.
bytes reference_decode(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  bytes out;
  std::uint32_t bits = 0;
  unsigned held = 0;
  for (const char c : text) {
    const std::size_t v = c == '/' ? 63 : alphabet.find(c);
    if (c == '\0' || v == std::string::npos) {
      break;
    }
    bits = (bits << 6U) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return out;
}

// Which bytes the decoder accepts, over all 256 values: every text of one or
// two bytes, and every byte value at every position of a run long enough for
// the vector decoder's four-block steps and its single ones, on every path
// against the reference.
TEST(Base64url, EveryByteAgreesWithTheReference) {
  for (int a = 1; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(decode(one).data, reference_decode(one));
    for (int b = 1; b < 256; ++b) {
      const std::string two = one + static_cast<char>(b);
      ASSERT_EQ(decode(two).data, reference_decode(two)) << a << " " << b;
    }
  }
  const std::string accepted = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_/";
  for (int c = 1; c < 256; ++c) {
    const bool ok = accepted.find(static_cast<char>(c)) != std::string::npos;
    for (std::size_t pos = 0; pos < 160; ++pos) {
      std::string run(160, 'A');
      run[pos] = static_cast<char>(c);
      const decoded got = decode(run);
      ASSERT_EQ(got.result, ok ? 120U : base64url_decoded_length(pos))
          << "byte " << c << " at " << pos;
      ASSERT_EQ(got.data, reference_decode(run)) << "byte " << c << " at " << pos;
    }
  }
}

// A byte that ends the run, at every position of a long valid text, gives
// exactly what the text cut there gives.
TEST(Base64url, RunEndsAtEveryPosition) {
  bytes raw(90);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  const std::string text = encode(raw);  // 120 characters
  for (const char stop : {'+', '=', ' ', '\x80', '.'}) {
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      std::string cut = text;
      cut[pos] = stop;
      const decoded got = decode(cut);
      const decoded prefix = decode(text.substr(0, pos));
      ASSERT_EQ(got.result, base64url_decoded_length(pos)) << "stop at " << pos;
      ASSERT_EQ(got.data, prefix.data) << "stop at " << pos;
      ASSERT_TRUE(std::equal(got.data.begin(), got.data.end(), raw.begin()));
    }
  }
}

}  // namespace
}  // namespace hlqvr
