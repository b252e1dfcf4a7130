// The hlqvr tool's reading of a cgroup v2 CPU quota and of
// /proc/self/cgroup, fed their texts as the kernel writes them, and its
// default number of jobs on a scripted machine: this binary is linked with
// --wrap=open and --wrap=sched_getaffinity, so that the cgroup files the tool
// reads and the affinity mask it gets are a table row's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

#include "cli_cpus.h"

namespace {

// A machine as default_jobs sees it; while none is set, the real one.
struct machine {
  unsigned affinity;                        // the CPUs in the mask
  std::string_view proc_self_cgroup;        // /proc/self/cgroup
  std::optional<std::string_view> cpu_max;  // the cgroup /test's cpu.max, if it has one
};
const machine* scripted = nullptr;

// A file descriptor that reads text (a pipe, which holds more than any row's).
int reading(std::string_view text) {
  int ends[2];
  if (pipe(ends) != 0) {
    return -1;
  }
  const bool whole = write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(ends[1]);
  if (!whole) {
    close(ends[0]);
    return -1;
  }
  return ends[0];
}

}  // namespace

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (scripted != nullptr) {
    const std::string_view p = path;
    if (p == "/proc/self/cgroup") {
      return reading(scripted->proc_self_cgroup);
    }
    if (p.substr(0, 15) == "/sys/fs/cgroup/") {
      if (p != "/sys/fs/cgroup/test/cpu.max" || !scripted->cpu_max) {
        errno = ENOENT;
        return -1;
      }
      return reading(*scripted->cpu_max);
    }
  }
  return __real_open(path, flags, mode);
}

extern "C" int __real_sched_getaffinity(pid_t pid, std::size_t size, cpu_set_t* set);
extern "C" int __wrap_sched_getaffinity(pid_t pid, std::size_t size, cpu_set_t* set) {
  if (scripted == nullptr) {
    return __real_sched_getaffinity(pid, size, set);
  }
  CPU_ZERO_S(size, set);
  for (unsigned cpu = 0; cpu < scripted->affinity; ++cpu) {
    CPU_SET_S(cpu, size, set);
  }
  return 0;
}

namespace {

using hlqvr::cli::cgroup_v2_path;
using hlqvr::cli::cpus_of_quota;

struct quota_case {
  std::string_view cpu_max;
  std::optional<unsigned> cpus;
};

TEST(ToolCpus, QuotaOverPeriodRoundedUpAtLeastOne) {
  const quota_case cases[] = {
      {"max 100000\n", std::nullopt},       // no quota
      {"max 100000", std::nullopt},         //
      {"200000 100000\n", 2U},              // two whole CPUs
      {"200001 100000\n", 3U},              // a little more is one more
      {"199999 100000\n", 2U},              // a little less is still two
      {"100000 100000\n", 1U},              //
      {"50000 100000\n", 1U},               // half a CPU is one
      {"1 100000\n", 1U},                   //
      {"0 100000\n", 1U},                   // at least one
      {"150000 50000\n", 3U},               // another period
      {"18446744073709551615 1\n", ~0U},    // more than an unsigned holds
      {"200000 0\n", std::nullopt},         // no period
      {"200000\n", std::nullopt},           // one field
      {"", std::nullopt},                   //
      {"200000 100000 1\n", std::nullopt},  // three fields
      {"-200000 100000\n", std::nullopt},   //
      {"2e5 100000\n", std::nullopt},       //
      {"200000 100000x\n", std::nullopt},   //
      {" 200000 100000\n", std::nullopt},   //
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpus_of_quota(c.cpu_max), c.cpus) << '"' << c.cpu_max << '"';
  }
}

TEST(ToolCpus, CgroupV2PathFromProcSelfCgroup) {
  const struct {
    std::string_view text;
    std::optional<std::string> path;
  } cases[] = {
      {"0::/user.slice/session-2.scope\n", "/user.slice/session-2.scope"},
      {"0::/\n", "/"},
      {"0::/a", "/a"},  // no final line end
      {"12:cpu,cpuacct:/docker/1\n1:name=systemd:/x\n0::/docker/1\n", "/docker/1"},
      {"4:memory:/m\n1:cpu:/\n", std::nullopt},  // cgroup v1 only
      {"", std::nullopt},
      {"10::/not-v2\n", std::nullopt},  // a v1 hierarchy with no controllers named
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cgroup_v2_path(c.text), c.path) << '"' << c.text << '"';
  }
}

TEST(ToolCpus, DefaultJobsAtLeastOne) { EXPECT_GE(hlqvr::cli::default_jobs(), 1U); }

// The affinity mask, lowered to a cgroup v2 quota where that allows fewer,
// never raised to it.
TEST(ToolCpus, DefaultJobsTheMaskWithinTheQuota) {
  constexpr std::string_view v2 = "12:cpu,cpuacct:/\n0::/test\n";
  const struct {
    machine m;
    unsigned jobs;
  } rows[] = {
      {{4, v2, "200000 100000\n"}, 2},               // a quota below the mask
      {{2, v2, "400000 100000\n"}, 2},               // a quota above it
      {{3, v2, "300000 100000\n"}, 3},               // the same
      {{3, v2, "max 100000\n"}, 3},                  // no quota
      {{3, v2, std::nullopt}, 3},                    // no cpu.max
      {{6, v2, "50000 100000\n"}, 1},                // half a CPU
      {{4, "1:cpu:/test\n", "100000 100000\n"}, 4},  // cgroup v1 only
  };
  for (const auto& r : rows) {
    scripted = &r.m;
    EXPECT_EQ(hlqvr::cli::default_jobs(), r.jobs)
        << r.m.affinity << " CPUs, cpu.max " << r.m.cpu_max.value_or("(none)");
    scripted = nullptr;
  }
}

}  // namespace
