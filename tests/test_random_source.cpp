// The getrandom path of the platform's random source, against a scripted
// kernel: this binary is linked with --wrap=getrandom, so each of the
// library's reads comes here and answers as the script says.

#include <gtest/gtest.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "envelope/envelope.h"
#include "envelope/random_source.h"
#include "hlqvr/hlqvr.h"

namespace {

// One answer of the kernel: at most `bytes` bytes given, or -1 with `error`.
struct answer {
  long bytes;
  int error;
};

struct kernel {
  static inline std::vector<answer> script;  // then full reads
  static inline std::size_t calls = 0;
  static inline std::size_t given = 0;  // bytes handed out so far
};

}  // namespace

extern "C" ssize_t __wrap_getrandom(void* buf, std::size_t len, unsigned flags) {
  EXPECT_EQ(flags, 0U) << "blocking reads of the kernel's pool";
  const std::size_t call = kernel::calls++;
  std::size_t n = len;
  if (call < kernel::script.size()) {
    const answer a = kernel::script[call];
    if (a.bytes < 0) {
      errno = a.error;
      return -1;
    }
    n = std::min(n, static_cast<std::size_t>(a.bytes));
  }
  // Byte i of the whole fill is i + 1 (mod 256), so a read that starts at
  // the wrong place shows.
  auto* out = static_cast<unsigned char*>(buf);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<unsigned char>(kernel::given + i + 1);
  }
  kernel::given += n;
  return static_cast<ssize_t>(n);
}

namespace hlqvr {
namespace {

TEST(GetrandomSource, RetriesInterruptionsAndContinuesShortReads) {
  const struct {
    std::vector<answer> script;
    bool filled;
    std::size_t calls;
  } rows[] = {
      {{}, true, 1},
      {{{-1, EINTR}}, true, 2},
      {{{5, 0}, {-1, EINTR}, {0, 0}, {466, 0}}, true, 5},
      {{{1, 0}, {1, 0}, {1, 0}}, true, 4},
      {{{-1, ENOSYS}}, false, 1},
      {{{100, 0}, {-1, EINTR}, {-1, EFAULT}}, false, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.script.size() << " scripted reads");
    kernel::script = r.script;
    kernel::calls = 0;
    kernel::given = 0;
    std::array<std::uint32_t, random_values_per_envelope> values{};
    ASSERT_EQ(platform_random_fill(values), r.filled);
    EXPECT_EQ(kernel::calls, r.calls);
    if (r.filled) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
      for (std::size_t i = 0; i < sizeof values; ++i) {
        ASSERT_EQ(bytes[i], static_cast<unsigned char>(i + 1)) << "byte " << i;
      }
    }
  }
}

// No values, no envelope: never one from a weaker source.
TEST(GetrandomSource, NoEnvelopeWithoutValues) {
  kernel::script = {{-1, ENOSYS}};
  kernel::calls = 0;
  EXPECT_EQ(envelope_encode("some text"), nullptr);
  kernel::script = {{-1, EINTR}};
  kernel::calls = 0;
  char* env = envelope_encode("some text");
  EXPECT_NE(env, nullptr);
  std::free(env);
}

// A batch draws its envelopes' values a few envelopes at a time, each
// envelope's from its own part of the fill; a fill the kernel refuses
// leaves those envelopes out of memory, as a single seal answers, and the
// next fill serves the envelopes after them.
TEST(GetrandomSource, BatchDrawsSeveralEnvelopesAFill) {
  constexpr std::size_t count = 40;
  std::string joined;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = "text " + std::to_string(i);
    joined += text;
    lengths.push_back(text.size());
  }
  struct row {
    std::vector<answer> script;
    std::size_t calls;
  };
  const row rows[] = {
      {{}, 3},                            // 16, 16 and 8 envelopes
      {{{-1, ENOSYS}}, 3},                // the first fill fails, the next ones serve the rest
      {{{1 << 20, 0}, {-1, ENOSYS}}, 3},  // so does the second
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.script.size() << " scripted reads");
    kernel::script = r.script;
    kernel::calls = 0;
    kernel::given = 0;
    char* results = nullptr;
    std::vector<std::size_t> offsets(count + 1);
    std::vector<hlqvr_status> statuses(count);
    ASSERT_EQ(hlqvr_batch(HLQVR_SEAL_ITEMS, joined.data(), lengths.data(), count, 0, &results,
                          offsets.data(), statuses.data()),
              HLQVR_OK);
    std::set<std::string> envelopes;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (statuses[i] != HLQVR_OK) {
        EXPECT_EQ(statuses[i], HLQVR_OUT_OF_MEMORY);
        ++failed;
        continue;
      }
      envelopes.emplace(results + offsets[i], offsets[i + 1] - offsets[i]);
    }
    hlqvr_free(results);
    EXPECT_EQ(envelopes.size(), count - failed) << "every envelope its own values";
    EXPECT_EQ(failed, r.script.empty() ? 0 : 1) << "one item a failed fill";
    EXPECT_EQ(kernel::calls, r.calls + failed);
  }
}

}  // namespace
}  // namespace hlqvr
