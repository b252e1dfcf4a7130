// Texts and envelopes at the sizes where a length computed in a 32-bit
// size_t would wrap: each gives its correct result, or none where the memory
// cannot be had, and nothing is written outside the blocks. A few GiB each,
// so they run in the release builds only (the sanitizers' own allocators and
// shadow memory leave no room for them in a 32-bit address space).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "envelope/envelope.h"
#include "envelope/envelope_encode_with.h"
#include "hlqvr/hlqvr.h"
#include "support/envelope_oracle.h"
#include "support/memory_slot.h"
#include "support/scripted_random.h"

namespace hlqvr {
namespace {

using test::bytes;

// Each test holds a share of the host's memory while it runs.
class LargeInputs : public ::testing::Test {
  test::memory_slot slot_;
};

struct free_block {
  void operator()(char* p) const { std::free(p); }
};
using result = std::unique_ptr<char, free_block>;

// A NUL-terminated text of n copies of c, or null when the memory is not there.
std::unique_ptr<char[]> text_of(std::size_t n, char c) {
  std::unique_ptr<char[]> t(new (std::nothrow) char[n + 1]);
  if (t) {
    std::memset(t.get(), c, n);
    t[n] = '\0';
  }
  return t;
}

bytes block_at(const char* p) { return bytes(p, p + 16); }

// 2^30 - 16 bytes: the shortest text whose envelope length, ceil(4P / 3) for
// P = 2^30, wraps when computed as (4P + 2) / 3 in 32 bits.
TEST_F(LargeInputs, EnvelopeOfATextOfTwoToTheThirtyBytes) {
  const std::size_t len = (std::size_t{1} << 30U) - 16;
  const auto text = text_of(len, 'h');
  if (!text) {
    GTEST_SKIP() << "no room for the text in this address space";
  }
  test::script::reset(test::envelope_script(3, "Fi7l3xY", "KEYtext456789abc", "IVtext0123456789"));
  const result env(envelope_encode(text.get(), test::script::fill));
  if (!env) {
    GTEST_SKIP() << "none, a correct answer where there is no room for the envelope";
  }
  const std::size_t body_len = 1'431'655'766;
  ASSERT_EQ(std::strlen(env.get()), 45 + body_len);
  EXPECT_EQ(std::string(env.get(), 29), "QVR$71Fi7l3xY9876543210txetVI");
  EXPECT_EQ(std::string(env.get() + 29 + body_len), "KEYtext456789abc");

  // The first block opens to the text's start; the last to a block of 16s.
  // 64 characters stand for 48 whole bytes, so the body is cut there.
  const bytes key = test::as_bytes("KEYtext456789abc");
  const bytes first = test::openssl_base64url_decode(std::string(env.get() + 29, 64));
  EXPECT_EQ(test::openssl_cbc(false, key, test::as_bytes("IVtext0123456789"),
                              bytes(first.begin(), first.begin() + 16)),
            bytes(16, 'h'));
  const std::size_t last_group = ((body_len / 64) - 1) * 64;  // the last two blocks lie after it
  const bytes tail = test::openssl_base64url_decode(
      std::string(env.get() + 29 + last_group, body_len - last_group));
  ASSERT_GE(tail.size(), 32U);
  const bytes prev(tail.end() - 32, tail.end() - 16);
  const bytes last(tail.end() - 16, tail.end());
  EXPECT_EQ(test::openssl_cbc(false, key, prev, last), bytes(16, 16));
}

// A key whose decryption of a zero block has no zero byte and ends in 1..15,
// and that differs from the IV in every byte: then a body of 'A's (zero
// bytes) opens to a text that runs to the fill cut at the very end.
struct zero_body_key {
  std::string key;
  bytes zero_block_plain;  // AES-128 decryption of sixteen zero bytes
};

zero_body_key find_zero_body_key(const bytes& iv) {
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      const std::string key = std::string("0123456789ABCD") + a + b;
      const bytes d = test::openssl_cbc(false, test::as_bytes(key), bytes(16, 0), bytes(16, 0));
      bool usable = d[15] >= 1 && d[15] <= 15;
      for (std::size_t i = 0; i < 16; ++i) {
        usable = usable && d[i] != 0 && d[i] != iv[i];
      }
      if (usable) {
        return {key, d};
      }
    }
  }
  ADD_FAILURE() << "no key found";
  return {};
}

// A body of 1,431,655,787 characters: its decrypt length, floor(3B / 4) =
// 1,073,741,840, wraps to 16 when computed as 3B / 4 in 32 bits.
TEST_F(LargeInputs, EnvelopeWithABodyOfAGibibyteAndAHalf) {
  const std::string iv_text = "ZYXWVUTSRQPONMLK";
  const bytes iv = test::as_bytes(iv_text);
  const zero_body_key k = find_zero_body_key(iv);
  const std::size_t body_len = 1'431'655'787;
  const std::size_t e = 1'073'741'840;
  const std::string head = "QVR$41fill" + std::string(iv_text.rbegin(), iv_text.rend());
  const std::size_t n = head.size() + body_len + 16;
  std::unique_ptr<char[]> env(new (std::nothrow) char[n + 1]);
  if (!env) {
    GTEST_SKIP() << "no room for the envelope in this address space";
  }
  std::memcpy(env.get(), head.data(), head.size());
  std::memset(env.get() + head.size(), 'A', body_len);
  std::memcpy(env.get() + head.size() + body_len, k.key.data(), 16);
  env[n] = '\0';

  const result text(envelope_decode(env.get()));
  if (!text) {
    GTEST_SKIP() << "none, a correct answer where there is no room for the decoded body";
  }
  // CBC over zero blocks: the first opens to D(0) ^ IV, every later one to
  // D(0); the last byte, D(0)[15], cuts that many bytes off the end.
  ASSERT_EQ(std::strlen(text.get()), e - k.zero_block_plain[15]);
  bytes first = k.zero_block_plain;
  for (std::size_t i = 0; i < 16; ++i) {
    first[i] ^= iv[i];
  }
  EXPECT_EQ(block_at(text.get()), first);
  for (const std::size_t at : {std::size_t{16}, e / 2 / 16 * 16, e - 32}) {
    EXPECT_EQ(block_at(text.get() + at), k.zero_block_plain) << "block at " << at;
  }
}

// The shortest text refused, 1,610,612,688 bytes: its envelope, with the most
// filler, would hold more characters than a Java String can. Nothing is
// drawn for it, and the C API says why.
TEST_F(LargeInputs, TextPastTheLimitGivesNone) {
  const auto text = text_of(1'610'612'688, 'h');
  if (!text) {
    GTEST_SKIP() << "no room for the text in this address space";
  }
  test::script::reset();
  const result env(envelope_encode(text.get(), test::script::fill));
  EXPECT_EQ(env, nullptr);
  EXPECT_EQ(test::script::fills, 0);

  // The C API at the same limit, in both forms: one byte more is outside it,
  // the longest text is not (it seals, or finds no memory for its envelope).
  const std::size_t longest = HLQVR_MAX_TEXT_BYTES;
  for (const unsigned flags : {0U, HLQVR_RAW}) {
    char* out = nullptr;
    EXPECT_EQ(hlqvr_seal(text.get(), longest + 1, flags, &out, nullptr), HLQVR_OUTSIDE_LIMITS);
    EXPECT_EQ(out, nullptr);
  }
  char* out = nullptr;
  const hlqvr_status s = hlqvr_seal(text.get(), longest, HLQVR_RAW, &out, nullptr);
  EXPECT_TRUE(s == HLQVR_OK || s == HLQVR_OUT_OF_MEMORY) << hlqvr_status_text(s);
  hlqvr_free(out);
}

}  // namespace
}  // namespace hlqvr
