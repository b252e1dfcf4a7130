// Every heap allocation of the codec failing in turn, and the random source
// failing: the core gives none, leaks nothing, and draws no random values
// before its first allocation.
//
// This binary is linked with --wrap=malloc,calloc,free, so the library's calls
// to them come here; the test's own allocations (operator new) do not.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "envelope/envelope.h"
#include "envelope/envelope_encode_with.h"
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

}  // namespace
}  // namespace hlqvr
