// AES-128 and CBC against published vectors and OpenSSL, on every path this
// CPU runs: each vector goes through the portable and the AES-NI code.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/aes128.h"
#include "dispatch/cpu_features.h"
#include "support/aes128_reference.h"
#include "support/code_paths_here.h"
#include "support/test_support.h"

namespace hlqvr {
namespace {

using test::bytes;
using test::from_hex;
using test::to_hex;

using round_keys_t = std::array<std::uint8_t, aes128_round_keys_size>;

class Aes128Path : public ::testing::TestWithParam<const aes128_impl*> {
 protected:
  const aes128_impl& aes() const { return *GetParam(); }

  round_keys_t expand(const bytes& key) const {
    round_keys_t rk{};
    aes().key_expand(std::span<const std::uint8_t, 16>(key.data(), 16), rk);
    return rk;
  }

  struct cbc_result {
    bytes data;
    bytes chain;
  };

  // CBC over `in` in calls of `step` bytes (a multiple of 16), carrying the
  // chaining block from one call to the next; step 0 means one call.
  cbc_result cbc(bool encrypt, const bytes& key, const bytes& iv, const bytes& in,
                 std::size_t step = 0) const {
    const round_keys_t rk = expand(key);
    cbc_result r{in, iv};
    const std::span<std::uint8_t, 16> chain(r.chain.data(), 16);
    const auto run = encrypt ? aes().cbc_encrypt : aes().cbc_decrypt;
    if (step == 0) {
      run(rk, chain, r.data);
      return r;
    }
    for (std::size_t off = 0; off < in.size(); off += step) {
      run(rk, chain, std::span<std::uint8_t>(r.data).subspan(off, std::min(step, in.size() - off)));
    }
    return r;
  }
};

std::string path_name(const ::testing::TestParamInfo<const aes128_impl*>& info) {
  return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Paths, Aes128Path, ::testing::ValuesIn(test::every_aes128()), path_name);

// FIPS-197 Appendix A.1/B and C.1: all eleven round keys, then the block
// cipher both ways.
TEST_P(Aes128Path, Fips197Examples) {
  for (const auto& c : test::read_rsp("nist-examples.txt")) {
    if (c.section.rfind("FIPS197", 0) != 0) {
      continue;
    }
    SCOPED_TRACE(c.name);
    const round_keys_t rk = expand(from_hex(c.fields.at("KEY")));
    for (std::size_t r = 0; r <= aes128_rounds; ++r) {
      const bytes got(rk.begin() + static_cast<std::ptrdiff_t>(16 * r),
                      rk.begin() + static_cast<std::ptrdiff_t>(16 * (r + 1)));
      EXPECT_EQ(to_hex(got), c.fields.at("ROUNDKEY" + std::to_string(r))) << "round " << r;
    }
    bytes block = from_hex(c.fields.at("PLAINTEXT"));
    aes().encrypt_block(rk, std::span<std::uint8_t, 16>(block.data(), 16));
    EXPECT_EQ(to_hex(block), c.fields.at("CIPHERTEXT"));
    aes().decrypt_block(rk, std::span<std::uint8_t, 16>(block.data(), 16));
    EXPECT_EQ(to_hex(block), c.fields.at("PLAINTEXT"));
  }
}

// Each path's inverse cipher against FIPS-197's section 5.3 as written, on
// random keys and blocks: the folded forms (equivalent inverse cipher, table
// lookups, AESDEC) must give what the plain steps give.
TEST_P(Aes128Path, InverseCipherAgreesWithThePlainForm) {
  auto rng = test::seeded_rng(197);
  for (int i = 0; i < 200; ++i) {
    const round_keys_t rk = expand(test::random_bytes(rng, 16));
    const bytes in = test::random_bytes(rng, 16);
    test::aes_state want{};
    std::copy(in.begin(), in.end(), want.begin());
    want = test::reference_inverse_cipher(rk, want);
    bytes block = in;
    aes().decrypt_block(rk, std::span<std::uint8_t, 16>(block.data(), 16));
    ASSERT_EQ(to_hex(block), to_hex(bytes(want.begin(), want.end()))) << "block " << i;
  }
}

// The block-cipher KATs (ECB files): one block each way.
TEST_P(Aes128Path, CavpEcbKnownAnswers) {
  for (const char* file : {"ECBGFSbox128.rsp", "ECBVarKey128.rsp"}) {
    for (const auto& c : test::read_rsp(file)) {
      SCOPED_TRACE(c.name);
      const round_keys_t rk = expand(from_hex(c.fields.at("KEY")));
      const bool encrypt = c.section == "ENCRYPT";
      bytes block = from_hex(c.fields.at(encrypt ? "PLAINTEXT" : "CIPHERTEXT"));
      const std::span<std::uint8_t, 16> b(block.data(), 16);
      encrypt ? aes().encrypt_block(rk, b) : aes().decrypt_block(rk, b);
      EXPECT_EQ(to_hex(block), c.fields.at(encrypt ? "CIPHERTEXT" : "PLAINTEXT"));
    }
  }
}

// SP 800-38A F.2 and the CAVP CBC KAT and multi-block files. Every row runs
// in its own direction and back, in one call and block by block, and leaves
// the last ciphertext block in the chaining block.
TEST_P(Aes128Path, CbcVectorsEveryWay) {
  const char* files[] = {"nist-examples.txt", "CBCGFSbox128.rsp", "CBCKeySbox128.rsp",
                         "CBCVarKey128.rsp",  "CBCVarTxt128.rsp", "CBCMMT128.rsp"};
  int rows = 0;
  for (const char* file : files) {
    for (const auto& c : test::read_rsp(file)) {
      if (c.fields.count("IV") == 0) {
        continue;  // the FIPS-197 sections of nist-examples.txt
      }
      SCOPED_TRACE(c.name);
      ++rows;
      const bytes key = from_hex(c.fields.at("KEY"));
      const bytes iv = from_hex(c.fields.at("IV"));
      const bytes plain = from_hex(c.fields.at("PLAINTEXT"));
      const bytes cipher = from_hex(c.fields.at("CIPHERTEXT"));
      const bytes last(cipher.end() - 16, cipher.end());
      for (const std::size_t step : {std::size_t{0}, std::size_t{16}}) {
        const auto enc = cbc(true, key, iv, plain, step);
        EXPECT_EQ(to_hex(enc.data), to_hex(cipher)) << "step " << step;
        EXPECT_EQ(enc.chain, last);
        const auto dec = cbc(false, key, iv, cipher, step);
        EXPECT_EQ(to_hex(dec.data), to_hex(plain)) << "step " << step;
        EXPECT_EQ(dec.chain, last);
      }
    }
  }
  EXPECT_GT(rows, 300);  // every file was found and parsed
}

// The CAVP Monte Carlo test, 100 outer iterations of 1000 blocks each way,
// run with the iteration rule of AESAVS section 6.4.2.
TEST_P(Aes128Path, CavpMonteCarlo) {
  const auto cases = test::read_rsp("CBCMCT128.rsp");
  ASSERT_EQ(cases.size(), 200U);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool encrypt = c.section == "ENCRYPT";
    bytes key = from_hex(c.fields.at("KEY"));
    const round_keys_t rk = expand(key);
    std::array<std::uint8_t, 16> chain{};
    const bytes iv = from_hex(c.fields.at("IV"));
    std::copy(iv.begin(), iv.end(), chain.begin());
    bytes in = from_hex(c.fields.at(encrypt ? "PLAINTEXT" : "CIPHERTEXT"));
    // The input of block j + 1 is the output of block j - 1 (the IV for j = 0),
    // which CBC carries in its chaining block one call behind.
    bytes prev = iv;
    bytes out(16);
    for (int j = 0; j < 1000; ++j) {
      out = in;
      encrypt ? aes().cbc_encrypt(rk, chain, out) : aes().cbc_decrypt(rk, chain, out);
      in = prev;
      prev = out;
    }
    EXPECT_EQ(to_hex(out), c.fields.at(encrypt ? "CIPHERTEXT" : "PLAINTEXT"));
  }
}

// Splitting a stream at any block boundary changes nothing, in either
// direction; length 0 leaves buffer and chaining block alone; a trailing
// partial block is left untouched and nothing past the end is touched (the
// buffer is an exact-size heap block, so a sanitizer sees an overrun).
TEST_P(Aes128Path, SplitStreamsAndPartialBlocks) {
  auto rng = test::seeded_rng(1);
  const bytes key = test::random_bytes(rng, 16);
  const bytes iv = test::random_bytes(rng, 16);
  const bytes plain = test::random_bytes(rng, 160);
  for (const bool encrypt : {true, false}) {
    const auto whole = cbc(encrypt, key, iv, plain);
    for (std::size_t first = 0; first <= plain.size(); first += 16) {
      const round_keys_t rk = expand(key);
      bytes data = plain;
      bytes chain = iv;
      const std::span<std::uint8_t, 16> ch(chain.data(), 16);
      const auto run = encrypt ? aes().cbc_encrypt : aes().cbc_decrypt;
      run(rk, ch, std::span<std::uint8_t>(data).first(first));
      if (first == 0) {
        EXPECT_EQ(chain, iv);
        EXPECT_EQ(data, plain);
      }
      run(rk, ch, std::span<std::uint8_t>(data).subspan(first));
      EXPECT_EQ(data, whole.data) << "split at " << first;
      EXPECT_EQ(chain, whole.chain) << "split at " << first;
    }
    for (std::size_t tail = 1; tail < 16; ++tail) {
      const std::size_t n = 32 + tail;
      std::vector<std::uint8_t> exact(plain.begin(),
                                      plain.begin() + static_cast<std::ptrdiff_t>(n));
      const auto r = cbc(encrypt, key, iv, exact);
      EXPECT_EQ(bytes(r.data.begin(), r.data.begin() + 32),
                bytes(whole.data.begin(), whole.data.begin() + 32));
      EXPECT_EQ(bytes(r.data.begin() + 32, r.data.end()), bytes(exact.begin() + 32, exact.end()))
          << "tail of " << tail << " changed";
    }
  }
}

// Random keys, IVs and lengths against OpenSSL, both ways; decrypting what
// was encrypted restores every byte.
TEST_P(Aes128Path, AgreesWithOpenSsl) {
  const unsigned seed = 20261214;
  auto rng = test::seeded_rng(seed);
  for (int i = 0; i < 200; ++i) {
    const bytes key = test::random_bytes(rng, 16);
    const bytes iv = test::random_bytes(rng, 16);
    const bytes plain = test::random_bytes(rng, 16 * (rng() % 40));
    SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i));
    const auto enc = cbc(true, key, iv, plain);
    ASSERT_EQ(enc.data, test::openssl_cbc(true, key, iv, plain));
    ASSERT_EQ(cbc(false, key, iv, enc.data).data, plain);
    const bytes junk = test::random_bytes(rng, plain.size());
    ASSERT_EQ(cbc(false, key, iv, junk).data, test::openssl_cbc(false, key, iv, junk));
  }
}

// The dispatch lists each combination once, the portable pair always, and
// chooses the fastest of each kind the processor runs: hardware AES and
// SSSE3 base64url where any listed combination has them, the one pass
// wherever it is listed.
TEST(CodePaths, ChoosesTheFastestOfEachKind) {
  const auto all = runnable_code_paths();
  ASSERT_FALSE(all.empty());
  const code_paths& chosen = chosen_code_paths();
  EXPECT_EQ(&chosen, all.data());
  bool plain = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const code_paths& p = all[i];
    SCOPED_TRACE(test::name_of(p));
    plain = plain || (p.aes == &aes128_portable && p.base64url == &base64url_scalar && !p.one_pass);
    EXPECT_TRUE(!p.one_pass || p.aes == aes128_aesni) << "the one pass decrypts with AES-NI";
    if (p.aes != &aes128_portable) {
      EXPECT_EQ(chosen.aes, p.aes);
    }
    if (p.base64url != &base64url_scalar) {
      EXPECT_EQ(chosen.base64url, p.base64url);
    }
    EXPECT_TRUE(!p.one_pass || chosen.one_pass);
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NE(test::name_of(all[j]), test::name_of(p));
    }
  }
  EXPECT_TRUE(plain);
  std::printf("code paths here (chosen first):");
  for (const code_paths& p : all) {
    std::printf(" %s", test::name_of(p).c_str());
  }
  std::printf("\n");
}

// Where the processor has the AES instructions the library's choice runs on
// them (AES-NI needs SSE2 and SSSE3 too), and SSSE3 base64url where it has
// SSSE3; the one pass where it has AVX-512 and VAES. On x86 the compiler's own
// reading of CPUID agrees with the library's. The list runs from the fastest
// as documented: the one pass before two, hardware AES before portable,
// SSSE3 base64url before scalar, each combination the processor runs once.
TEST(CodePaths, ChoosesTheAesInstructionsWhereTheProcessorHasThem) {
  const cpu_features f = read_cpu_features();
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(f.aesni, __builtin_cpu_supports("aes") != 0);
  EXPECT_EQ(f.ssse3, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(f.sse2, __builtin_cpu_supports("sse2") != 0);
#if !defined(__clang__)  // clang names no "vaes"
  EXPECT_EQ(f.avx512_vaes,
            __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                __builtin_cpu_supports("avx512vbmi") != 0 && __builtin_cpu_supports("vaes") != 0);
#endif
#endif
  const bool aesni = f.aesni && f.ssse3 && f.sse2;
  const aes128_impl* const hardware = aesni ? aes128_aesni : f.arm_aes ? aes128_armv8 : nullptr;
  const code_paths& chosen = chosen_code_paths();
  EXPECT_STREQ(chosen.aes->name, (hardware != nullptr ? hardware : &aes128_portable)->name);
  EXPECT_EQ(chosen.aes, hardware != nullptr ? hardware : &aes128_portable);
  EXPECT_EQ(chosen.base64url, f.ssse3 ? base64url_ssse3 : &base64url_scalar);
  EXPECT_EQ(chosen.one_pass, aesni && f.avx512_vaes);

  const auto all = runnable_code_paths();
  const std::size_t aes_kinds = hardware != nullptr ? 2 : 1;
  const std::size_t base64url_kinds = f.ssse3 ? 2 : 1;
  EXPECT_EQ(all.size(), (aes_kinds * base64url_kinds) + (chosen.one_pass ? base64url_kinds : 0));
  const auto rank = [](const code_paths& p) {
    return (p.one_pass ? 0 : 4) + (p.aes == &aes128_portable ? 2 : 0) +
           (p.base64url == &base64url_scalar ? 1 : 0);
  };
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_LT(rank(all[i - 1]), rank(all[i]))
        << test::name_of(all[i - 1]) << " before " << test::name_of(all[i]);
  }
}

}  // namespace
}  // namespace hlqvr
