// Every heap allocation of the codec and of the C API failing in turn, and
// the random source failing: the core gives none, the C API answers out of
// memory, neither leaks, and the core draws no random values before its
// first allocation.
//
// This binary is linked with --wrap=malloc,calloc,free, so the library's calls
// to them come here; the test's own allocations (operator new) do not.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "envelope/envelope.h"
#include "envelope/envelope_encode_with.h"
#include "hlqvr/hlqvr.h"
#include "support/envelope_oracle.h"
#include "support/scripted_random.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void __real_free(void* p);
}

namespace {

struct allocations {
  static inline int calls = 0;    // allocation calls seen while armed
  static inline int fail_at = 0;  // the call that returns null (1-based; 0: none)
  static inline int live = 0;     // blocks allocated and not yet freed
  static inline bool armed = false;

  static void arm(int fail) {
    calls = 0;
    fail_at = fail;
    live = 0;
    armed = true;
  }
  static bool fail_this_one() { return armed && ++calls == fail_at; }
};

}  // namespace

extern "C" {
void* __wrap_malloc(std::size_t size) {
  if (allocations::fail_this_one()) {
    return nullptr;
  }
  allocations::live += allocations::armed ? 1 : 0;
  return __real_malloc(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (allocations::fail_this_one()) {
    return nullptr;
  }
  allocations::live += allocations::armed ? 1 : 0;
  return __real_calloc(count, size);
}

void __wrap_free(void* p) {
  allocations::live -= (allocations::armed && p != nullptr) ? 1 : 0;
  __real_free(p);
}
}

namespace hlqvr {
namespace {

using test::script;

// Runs the core with allocation number `fail` failing; returns the result as
// a string (empty optional for null) and leaves the counts for inspection.
template <typename Core>
std::optional<std::string> run_failing(Core core, const char* in, int fail) {
  allocations::arm(fail);
  char* out = core(in);
  allocations::armed = false;
  if (out == nullptr) {
    return std::nullopt;
  }
  std::string s(out);
  allocations::live -= 1;  // the result, which passes to the caller
  std::free(out);
  return s;
}

TEST(AllocationFailures, EncoderGivesNoneAndLeaksNothing) {
  const auto encode = [](const char* t) { return envelope_encode(t, script::fill); };
  // One allocation, the envelope, which becomes the result; no random value
  // is drawn before it.
  script::reset();
  EXPECT_EQ(run_failing(encode, "some text", 1), std::nullopt);
  EXPECT_EQ(allocations::live, 0);
  EXPECT_EQ(script::fills, 0);
  script::reset();
  EXPECT_TRUE(run_failing(encode, "some text", 2).has_value());
  EXPECT_EQ(allocations::calls, 1);
  EXPECT_EQ(allocations::live, 0);
  EXPECT_EQ(script::fills, 1);
}

// A random source that gives nothing: no envelope, with values never filled
// in, and the envelope's block freed.
TEST(AllocationFailures, EncoderGivesNoneWhenTheRandomSourceFails) {
  const auto encode = [](const char* t) { return envelope_encode(t, script::fill); };
  script::reset();
  script::fails = true;
  EXPECT_EQ(run_failing(encode, "some text", 0), std::nullopt);
  EXPECT_EQ(allocations::calls, 1);
  EXPECT_EQ(allocations::live, 0);
  EXPECT_EQ(script::fills, 1);
}

TEST(AllocationFailures, DecoderGivesNoneAndLeaksNothing) {
  const std::string env = test::seal("some text");
  const auto decode = [](const char* e) { return envelope_decode(e); };
  // One allocation: the decoded buffer, which becomes the result.
  EXPECT_EQ(run_failing(decode, env.c_str(), 1), std::nullopt);
  EXPECT_EQ(allocations::live, 0);
  EXPECT_EQ(run_failing(decode, env.c_str(), 2), "some text");
  EXPECT_EQ(allocations::calls, 1);
  EXPECT_EQ(allocations::live, 0);
}

// Each allocation of a C API call failing in turn: out of memory, nothing
// handed out and nothing leaked. With none failing, the call makes exactly
// that many and hands out one block. Seal converts UTF-8 to the VM's form in
// a block of its own, and open the VM's form to UTF-8, where they differ.
TEST(AllocationFailures, CApiAnswersOutOfMemory) {
  using call_fn = hlqvr_status (*)(const std::string& in, char** out, std::size_t* len);
  const call_fn seal = [](const std::string& in, char** out, std::size_t* len) {
    return hlqvr_seal(in.data(), in.size(), 0, out, len);
  };
  const call_fn seal_raw = [](const std::string& in, char** out, std::size_t* len) {
    return hlqvr_seal(in.data(), in.size(), HLQVR_RAW, out, len);
  };
  const call_fn open = [](const std::string& in, char** out, std::size_t* len) {
    return hlqvr_open(in.data(), in.size(), 0, out, len);
  };
  const call_fn open_raw = [](const std::string& in, char** out, std::size_t* len) {
    return hlqvr_open(in.data(), in.size(), HLQVR_RAW, out, len);
  };
  const std::string pair = "\xed\xa0\xbd\xed\xb8\x80 text";  // U+1F600 in the VM's form
  const struct {
    const char* what;
    call_fn call;
    std::string in;
    int allocations;
  } rows[] = {
      {"seal ASCII", seal, "some text", 1},
      {"seal a text the VM's form writes otherwise", seal, "\xf0\x9f\x98\x80 text", 2},
      {"seal raw", seal_raw, pair, 1},
      {"open ASCII", open, test::seal("some text"), 1},
      {"open a text the same in both forms", open, test::seal("caf\xc3\xa9"), 1},
      {"open a text UTF-8 writes otherwise", open, test::seal(pair), 2},
      {"open raw", open_raw, test::seal(pair), 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    for (int fail = 1; fail <= r.allocations; ++fail) {
      char* out = nullptr;
      std::size_t len = 99;
      allocations::arm(fail);
      const hlqvr_status s = r.call(r.in, &out, &len);
      allocations::armed = false;
      EXPECT_EQ(s, HLQVR_OUT_OF_MEMORY) << "allocation " << fail;
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(len, 0U);
      EXPECT_EQ(allocations::live, 0);
    }
    char* out = nullptr;
    allocations::arm(0);
    EXPECT_EQ(r.call(r.in, &out, nullptr), HLQVR_OK);
    allocations::armed = false;
    EXPECT_EQ(allocations::calls, r.allocations);
    EXPECT_EQ(allocations::live, 1) << "the result";
    hlqvr_free(out);
  }
}

// Inspection decrypts into a block of its own: without it, the report says
// how far the reader got, and that opening would answer out of memory.
TEST(AllocationFailures, InspectionAnswersOutOfMemory) {
  const std::string env = test::seal("some text");
  hlqvr_inspection report{};
  allocations::arm(1);
  EXPECT_EQ(hlqvr_inspect(env.data(), env.size(), &report), HLQVR_OUT_OF_MEMORY);
  allocations::armed = false;
  EXPECT_EQ(allocations::live, 0);
  EXPECT_EQ(report.is_envelope, 1);
  EXPECT_EQ(report.fields_inside, 1);
  EXPECT_EQ(report.within_limits, 1);
  EXPECT_EQ(report.body_length, 22U);
  EXPECT_EQ(report.last_byte, -1);
  EXPECT_EQ(report.padding, HLQVR_PADDING_NOT_REACHED);
  EXPECT_EQ(report.text_length, 0U);
  EXPECT_EQ(report.text_status, HLQVR_OK);
  EXPECT_EQ(report.open_status, HLQVR_OUT_OF_MEMORY);
  allocations::arm(0);
  EXPECT_EQ(hlqvr_inspect(env.data(), env.size(), &report), HLQVR_OK);
  allocations::armed = false;
  EXPECT_EQ(allocations::calls, 1);
  EXPECT_EQ(allocations::live, 0);
  EXPECT_EQ(report.open_status, HLQVR_OK);
}

// A batch makes one block for all its results, and a block of its own only
// for an item whose text changes form. Without the first, no item is
// worked; without another, that item alone is out of memory, and the items
// around it are worked as ever.
TEST(AllocationFailures, BatchAnswersOutOfMemoryForTheItemThatLacksIt) {
  const std::string pair = "\xed\xa0\xbd\xed\xb8\x80";  // U+1F600 in the VM's form
  const struct {
    const char* what;
    hlqvr_operation op;
    std::vector<std::string> items;
  } rows[] = {
      {"seal", HLQVR_SEAL_ITEMS, {"some text", "\xf0\x9f\x98\x80", "more text"}},
      {"open", HLQVR_OPEN_ITEMS, {test::seal("some text"), test::seal(pair), test::seal("more")}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string joined;
    std::vector<std::size_t> lengths;
    for (const std::string& item : r.items) {
      joined += item;
      lengths.push_back(item.size());
    }
    for (int fail = 1; fail <= 3; ++fail) {
      char* results = nullptr;
      std::vector<std::size_t> offsets(4, 99);
      std::vector<hlqvr_status> statuses(3, HLQVR_INVALID_ARGUMENT);
      allocations::arm(fail);
      const hlqvr_status s = hlqvr_batch(r.op, joined.data(), lengths.data(), 3, 0, &results,
                                         offsets.data(), statuses.data());
      allocations::armed = false;
      const int calls = allocations::calls;
      hlqvr_free(results);
      SCOPED_TRACE(fail);
      EXPECT_EQ(calls, fail == 1 ? 1 : 2) << "the block, then the one item's conversion";
      if (fail == 1) {
        EXPECT_EQ(s, HLQVR_OUT_OF_MEMORY);
        EXPECT_EQ(results, nullptr);
        EXPECT_EQ(statuses, std::vector<hlqvr_status>(3, HLQVR_OUT_OF_MEMORY));
        EXPECT_EQ(offsets, std::vector<std::size_t>(4, 0));
        EXPECT_EQ(allocations::live, 0);
        continue;
      }
      EXPECT_EQ(s, HLQVR_OK);
      const hlqvr_status middle = fail == 2 ? HLQVR_OUT_OF_MEMORY : HLQVR_OK;
      EXPECT_EQ(statuses, (std::vector<hlqvr_status>{HLQVR_OK, middle, HLQVR_OK}));
      EXPECT_EQ(offsets[1] == offsets[2], fail == 2) << "no result for the item that failed";
      EXPECT_EQ(allocations::live, 1) << "the block of results alone";
    }
  }
}

}  // namespace
}  // namespace hlqvr
