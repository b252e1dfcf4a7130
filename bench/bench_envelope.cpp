// envelope_encode and envelope_decode over text sizes from 16 B to 1 MiB,
// with one arc4random_buf(472) call (the random draw of one envelope), the
// library's own random fill of the same size, and one
// AES-128 key expansion as yardsticks measured in the same run.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoding/base64url.h"

#include "crypto/aes128.h"
#include "envelope/envelope.h"
#include "envelope/random_source.h"
#include "text/modified_utf8.h"

namespace {

std::string sample_text(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>('!' + (i * 7) % 90);
  }
  return s;
}

void BM_envelope_encode(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    char* env = hlqvr::envelope_encode(text.c_str());
    benchmark::DoNotOptimize(env);
    std::free(env);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_envelope_decode(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  char* env = hlqvr::envelope_encode(text.c_str());
  for (auto _ : state) {
    char* back = hlqvr::envelope_decode(env);
    benchmark::DoNotOptimize(back);
    std::free(back);
  }
  std::free(env);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What _free asks of the library: envelope_open on an envelope of known
// length, which decodes it and checks the text's modified UTF-8 on the way.
void BM_envelope_open(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  char* env = hlqvr::envelope_encode(text.c_str());
  const std::string_view envelope(env);
  for (auto _ : state) {
    const hlqvr::opened_text opened = hlqvr::envelope_open(envelope);
    benchmark::DoNotOptimize(opened.vm_length);
  }
  std::free(env);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same as two steps, as before envelope_open: envelope_decode, then the
// check of the whole text.
void BM_envelope_decode_and_check(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  char* env = hlqvr::envelope_encode(text.c_str());
  for (auto _ : state) {
    char* back = hlqvr::envelope_decode(env);
    benchmark::DoNotOptimize(hlqvr::modified_utf8_length(back));
    std::free(back);
  }
  std::free(env);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The yardstick of the three above: base64url_decode alone, on the same body
// into a block of the same size.
void BM_base64url_decode_body(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  char* env = hlqvr::envelope_encode(text.c_str());
  const std::size_t filler = static_cast<std::size_t>(env[4] - '0');
  const std::string body(env + 22 + filler, std::strlen(env) - 38 - filler);
  std::free(env);
  std::vector<std::uint8_t> out(hlqvr::base64url_decoded_length(body.size()) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(hlqvr::chosen_code_paths().base64url->decode(body, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_arc4random_buf_472(benchmark::State& state) {
  std::array<std::uint32_t, hlqvr::random_values_per_envelope> values{};
  for (auto _ : state) {
    arc4random_buf(values.data(), sizeof values);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
}

// The library's own source (getrandom on glibc) for the same fill.
void BM_platform_random_fill_472(benchmark::State& state) {
  std::array<std::uint32_t, hlqvr::random_values_per_envelope> values{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(hlqvr::platform_random_fill(values));
    benchmark::ClobberMemory();
  }
}

void BM_aes128_key_expand_active(benchmark::State& state) {
  constexpr std::array<std::uint8_t, 16> key = {'k', 'e', 'y', 't', 'e', 'x', 't', '0',
                                                '1', '2', '3', '4', '5', '6', '7', '8'};
  std::array<std::uint8_t, hlqvr::aes128_round_keys_size> rk{};
  for (auto _ : state) {
    hlqvr::chosen_code_paths().aes->key_expand(key, rk);
    benchmark::DoNotOptimize(rk.data());
    benchmark::ClobberMemory();
  }
}

void text_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(16)->Arg(64)->Arg(1024)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20);
}

BENCHMARK(BM_envelope_encode)->Apply(text_sizes);
BENCHMARK(BM_envelope_decode)->Apply(text_sizes);
BENCHMARK(BM_envelope_open)->Apply(text_sizes);
BENCHMARK(BM_envelope_decode_and_check)->Apply(text_sizes);
BENCHMARK(BM_base64url_decode_body)->Apply(text_sizes);
BENCHMARK(BM_arc4random_buf_472);
BENCHMARK(BM_platform_random_fill_472);
BENCHMARK(BM_aes128_key_expand_active);

}  // namespace
