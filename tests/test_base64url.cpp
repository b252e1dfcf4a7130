// base64url: RFC 4648 vectors in the url form, the encoder's lengths, and the
// lenient decoder's rules for what ends a run.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "encoding/base64url.h"
#include "encoding/base64url_impl.h"
#include "support/envelope_oracle.h"
#include "support/test_support.h"

namespace hlqvr {
namespace {

using test::bytes;
using test::from_hex;

using encoder = void (*)(std::span<const std::uint8_t>, char*);

// Every encoder this CPU runs: each test goes through all of them.
std::vector<std::pair<const char*, encoder>> encoders() {
  std::vector<std::pair<const char*, encoder>> e{{"public", base64url_encode},
                                                 {"scalar", base64url_encode_scalar}};
  if (base64url_ssse3_supported()) {
    e.emplace_back("ssse3", base64url_encode_ssse3);
  }
  return e;
}

std::string encode(const bytes& b, encoder enc = base64url_encode) {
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
};

decoded decode(const std::string& text) {
  // Exact-size input and output blocks: the input is copied so that its NUL
  // is the last byte of its block.
  auto in = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(in.get(), text.c_str(), text.size() + 1);
  const std::size_t cap = base64url_decoded_length(text.size()) + 1;
  auto out = std::make_unique<std::uint8_t[]>(cap);
  const std::size_t n = base64url_decode(in.get(), out.get());
  EXPECT_LT(n, cap);
  EXPECT_EQ(out[n], 0) << "no NUL after the bytes";
  return {bytes(out.get(), out.get() + n), n};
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
    for (unsigned shift = 0; shift < 256; shift += 7) {
      bytes raw(n);
      for (std::size_t i = 0; i < n; ++i) {
        raw[i] = static_cast<std::uint8_t>(i * 67 + shift);
      }
      const std::string text = encode(raw, base64url_encode_scalar);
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

// Which bytes the decoder accepts, over all 256 values, alone and in every
// lane of a run long enough for the vector decoder.
TEST(Base64url, AcceptsExactlyTheUrlAlphabetAndSlash) {
  const std::string accepted = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_/";
  for (int c = 1; c < 256; ++c) {
    const bool ok = accepted.find(static_cast<char>(c)) != std::string::npos;
    const std::string text = std::string("AA") + static_cast<char>(c) + "A";
    EXPECT_EQ(decode(text).result, ok ? 3U : 1U) << "byte " << c;
    for (std::size_t pos = 0; pos < 40; pos += 3) {
      std::string run(40, 'A');
      run[pos] = static_cast<char>(c);
      EXPECT_EQ(decode(run).result, ok ? 30U : base64url_decoded_length(pos))
          << "byte " << c << " at " << pos;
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
