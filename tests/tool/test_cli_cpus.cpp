// The hlqvr tool's reading of a cgroup v2 CPU quota and of
// /proc/self/cgroup, fed their texts as the kernel writes them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "cli_cpus.h"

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

}  // namespace
