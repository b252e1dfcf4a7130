// The C API's batches against its single calls: 10,000 envelopes of 64-byte
// texts opened (or texts sealed) one call each, and in one hlqvr_batch call,
// in items a second.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hlqvr/hlqvr.h"

namespace {

constexpr std::size_t item_count = 10000;

// All items laid end to end in one string, with lengths[i] the size of item i, so item i starts at
// the sum of the lengths before it; hlqvr_batch takes its input in this shape.
struct joined_items {
  std::string joined;
  std::vector<std::size_t> lengths;
};

joined_items texts() {
  joined_items t;
  for (std::size_t i = 0; i < item_count; ++i) {
    std::string text = "text " + std::to_string(i);
    // Pads each text with dots to exactly 64 bytes; the longest prefix, "text 9999", is 9
    // characters, so nothing is cut.
    text.resize(64, '.');
    t.joined += text;
    t.lengths.push_back(text.size());
  }
  return t;
}

joined_items envelopes() {
  const joined_items t = texts();
  joined_items e;
  std::size_t at = 0;
  for (const std::size_t length : t.lengths) {
    char* env = nullptr;
    std::size_t env_len = 0;
    // A text whose seal fails is left out, so the envelopes may number fewer than item_count; env
    // starts null, and hlqvr_free runs either way.
    if (hlqvr_seal(t.joined.data() + at, length, 0, &env, &env_len) == HLQVR_OK) {
      e.joined.append(env, env_len);
      e.lengths.push_back(env_len);
    }
    hlqvr_free(env);
    at += length;
  }
  return e;
}

// Any op other than HLQVR_OPEN_ITEMS seals, one call per item, walking the joined string by each
// item's length.
void one_by_one(benchmark::State& state, const joined_items& items, hlqvr_operation op) {
  for (auto _ : state) {
    std::size_t at = 0;
    for (const std::size_t length : items.lengths) {
      char* out = nullptr;
      std::size_t out_len = 0;
      const hlqvr_status s = op == HLQVR_OPEN_ITEMS
                                 ? hlqvr_open(items.joined.data() + at, length, 0, &out, &out_len)
                                 : hlqvr_seal(items.joined.data() + at, length, 0, &out, &out_len);
      benchmark::DoNotOptimize(s);
      hlqvr_free(out);
      at += length;
    }
  }
  // Each iteration handles every item once, so 100 iterations count as 1,000,000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items.lengths.size()));
}

void in_one_batch(benchmark::State& state, const joined_items& items, hlqvr_operation op) {
  // Allocated once, outside the timed loop, so that only the batch call and the freeing of its
  // result are timed; offsets holds one entry more than there are items.
  std::vector<std::size_t> offsets(items.lengths.size() + 1);
  std::vector<hlqvr_status> statuses(items.lengths.size());
  for (auto _ : state) {
    char* results = nullptr;
    const hlqvr_status s =
        hlqvr_batch(op, items.joined.data(), items.lengths.data(), items.lengths.size(), 0,
                    &results, offsets.data(), statuses.data());
    benchmark::DoNotOptimize(s);
    hlqvr_free(results);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items.lengths.size()));
}

void BM_open_one_by_one(benchmark::State& state) {
  // Built on the first run and kept for later runs of this benchmark; the open benchmarks each
  // seal their own copy.
  static const joined_items e = envelopes();
  one_by_one(state, e, HLQVR_OPEN_ITEMS);
}
void BM_open_batch(benchmark::State& state) {
  static const joined_items e = envelopes();
  in_one_batch(state, e, HLQVR_OPEN_ITEMS);
}
void BM_seal_one_by_one(benchmark::State& state) {
  static const joined_items t = texts();
  one_by_one(state, t, HLQVR_SEAL_ITEMS);
}
void BM_seal_batch(benchmark::State& state) {
  static const joined_items t = texts();
  in_one_batch(state, t, HLQVR_SEAL_ITEMS);
}

BENCHMARK(BM_open_one_by_one);
BENCHMARK(BM_open_batch);
BENCHMARK(BM_seal_one_by_one);
BENCHMARK(BM_seal_batch);

}  // namespace
