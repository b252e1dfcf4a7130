// Throughput of AES-128-CBC (portable, AES-NI, and OpenSSL's EVP as a peer),
// AES-128 key expansion, and base64url, over 64 B, 4 KiB and 1 MiB.

#include <benchmark/benchmark.h>
#include <openssl/aes.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/aes128.h"
#include "dispatch/code_paths.h"
#include "encoding/base64url.h"

namespace {

using hlqvr::aes128_impl;

// One fixed key and IV, so that every path expands the same key and starts each pass from the same
// chain.
constexpr std::array<std::uint8_t, 16> key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
constexpr std::array<std::uint8_t, 16> iv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<std::uint8_t> filler(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Deterministic bytes, kept to the low 8 bits: i = 2 gives 269, stored as 13.
    v[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  return v;
}

// 0: the portable path; 1: the hardware path the dispatch chose, or null.
const aes128_impl* path(int which) {
  const aes128_impl* chosen = hlqvr::chosen_code_paths().aes;
  if (which == 0) {
    return &hlqvr::aes128_portable;
  }
  // Returns null when the dispatch chose the portable path, so that the hardware benchmarks skip
  // rather than time the portable path a second time.
  return chosen == &hlqvr::aes128_portable ? nullptr : chosen;
}

void BM_cbc(benchmark::State& state, int which, bool encrypt) {
  const aes128_impl* aes = path(which);
  if (aes == nullptr) {
    state.SkipWithError("no AES instructions on this CPU");
    return;
  }
  // Each size from sizes() is a multiple of 16, as CBC without padding needs.
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> data = filler(n);
  std::array<std::uint8_t, hlqvr::aes128_round_keys_size> rk{};
  aes->key_expand(key, rk);
  std::array<std::uint8_t, 16> chain = iv;
  for (auto _ : state) {
    // Reset on every pass, so that each pass starts from the same IV rather than from wherever the
    // previous pass left the chain.
    chain = iv;
    (encrypt ? aes->cbc_encrypt : aes->cbc_decrypt)(rk, chain, data);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  // The label names the path that actually ran, which on the hardware rows is whatever the
  // dispatch chose.
  state.SetLabel(aes->name);
}

void BM_cbc_openssl(benchmark::State& state, bool encrypt) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> data = filler(n);
  // EVP_CipherUpdate may write up to one block more than its input, so 16 bytes of room are added.
  std::vector<std::uint8_t> out(n + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher and key are set up once; each pass re-initialises only the IV, with null cipher and
  // key and -1, which keeps the direction.
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int len = 0;
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), -1);
    // With padding off and n a multiple of 16, Update processes all n bytes, so no Final call is
    // made.
    EVP_CipherUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(n));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetLabel("openssl");
}

// Reports time per expansion only, since there is no byte count to set.
void BM_key_expand(benchmark::State& state, int which) {
  const aes128_impl* aes = path(which);
  if (aes == nullptr) {
    state.SkipWithError("no AES instructions on this CPU");
    return;
  }
  std::array<std::uint8_t, hlqvr::aes128_round_keys_size> rk{};
  for (auto _ : state) {
    aes->key_expand(key, rk);
    benchmark::DoNotOptimize(rk.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(aes->name);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_key_expand_openssl(benchmark::State& state) {
  AES_KEY k;
  for (auto _ : state) {
    AES_set_encrypt_key(key.data(), 128, &k);
    benchmark::DoNotOptimize(&k);
    benchmark::ClobberMemory();
  }
  state.SetLabel("openssl AES_set_encrypt_key");
}
#pragma GCC diagnostic pop

void BM_base64url_encode(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> data = filler(n);
  // The vector zero-fills, so the byte past the encoded text stays a NUL, and the decode
  // benchmark's text.data() reads as a terminated string.
  std::vector<char> text(hlqvr::base64url_encoded_length(n) + 1);
  for (auto _ : state) {
    hlqvr::chosen_code_paths().base64url->encode(data, text.data());
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_base64url_decode(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> data = filler(n);
  std::vector<char> text(hlqvr::base64url_encoded_length(n) + 1);
  hlqvr::chosen_code_paths().base64url->encode(data, text.data());
  // Room for the n decoded bytes and the NUL the decoder writes after them.
  std::vector<std::uint8_t> out(n + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(hlqvr::chosen_code_paths().base64url->decode(text.data(), out.data()));
    benchmark::ClobberMemory();
  }
  // Bytes of binary data, as for the cipher, so the rates compare directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(4096)->Arg(1 << 20); }

// The int picks path(which), 0 portable and 1 the dispatched hardware path, and the bool picks
// encryption or decryption.
BENCHMARK_CAPTURE(BM_cbc, encrypt_portable, 0, true)->Apply(sizes);
BENCHMARK_CAPTURE(BM_cbc, encrypt_aesni, 1, true)->Apply(sizes);
BENCHMARK_CAPTURE(BM_cbc_openssl, encrypt_openssl, true)->Apply(sizes);
BENCHMARK_CAPTURE(BM_cbc, decrypt_portable, 0, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_cbc, decrypt_aesni, 1, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_cbc_openssl, decrypt_openssl, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_key_expand, portable, 0);
BENCHMARK_CAPTURE(BM_key_expand, aesni, 1);
BENCHMARK(BM_key_expand_openssl);
BENCHMARK(BM_base64url_encode)->Apply(sizes);
BENCHMARK(BM_base64url_decode)->Apply(sizes);

}  // namespace
