// How many jobs the hlqvr tool runs by default: the CPUs this process may
// use (its affinity mask), fewer where its cgroup's CPU quota allows fewer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hlqvr::cli {

// The CPUs a cgroup v2 cpu.max text ("QUOTA PERIOD", both in microseconds)
// allows: the quota over the period, rounded up, at least 1. nullopt for
// "max PERIOD" (no quota) and for text that is not of that form.
std::optional<unsigned> cpus_of_quota(std::string_view cpu_max);

// This process's cgroup v2 path (the "0::PATH" line of /proc/self/cgroup's
// text), or nullopt where it has none.
std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup);

// The affinity mask's CPUs, or those the cgroup's quota allows where that
// is fewer; at least 1.
unsigned default_jobs();

}  // namespace hlqvr::cli
