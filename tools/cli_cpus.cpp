// The tool's default number of jobs: the affinity mask, and a cgroup v2 CPU
// quota.

#include "cli_cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

namespace hlqvr::cli {
namespace {

// A whole unsigned number that fills the text.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return n;
}

// A small file's text (a cgroup file), or nullopt when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(fd);
      return std::nullopt;
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > (std::size_t{1} << 20)) {
      break;  // no cgroup file is that long
    }
  }
  ::close(fd);
  return text;
}

// The CPUs in this process's affinity mask, or 0 when it cannot be read.
unsigned affinity_cpus() {
  struct freed {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
  };
  // The kernel refuses a mask smaller than its own (EINVAL): grow until it
  // fits.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, freed> set(CPU_ALLOC(cpus));
    if (!set) {
      return 0;
    }
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set.get()) == 0) {
      return static_cast<unsigned>(CPU_COUNT_S(size, set.get()));
    }
    if (errno != EINVAL) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

std::optional<unsigned> cpus_of_quota(std::string_view cpu_max) {
  while (!cpu_max.empty() && cpu_max.back() == '\n') {
    cpu_max.remove_suffix(1);
  }
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  const auto quota = number(cpu_max.substr(0, space));
  const auto period = number(cpu_max.substr(space + 1));
  if (!quota || !period || *period == 0) {
    return std::nullopt;  // "max", or not a quota at all
  }
  const std::uint64_t cpus = (*quota / *period) + (*quota % *period != 0 ? 1 : 0);
  return static_cast<unsigned>(
      std::clamp<std::uint64_t>(cpus, 1, std::numeric_limits<unsigned>::max()));
}

std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup) {
  constexpr std::string_view v2 = "0::";
  while (!proc_self_cgroup.empty()) {
    const std::size_t nl = proc_self_cgroup.find('\n');
    const std::string_view line = proc_self_cgroup.substr(0, nl);
    if (line.substr(0, v2.size()) == v2) {
      return std::string(line.substr(v2.size()));
    }
    if (nl == std::string_view::npos) {
      break;
    }
    proc_self_cgroup.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

unsigned default_jobs() {
  unsigned cpus = affinity_cpus();
  if (cpus == 0) {
    cpus = std::max(1U, std::thread::hardware_concurrency());
  }
  if (const auto cgroups = read_small_file("/proc/self/cgroup")) {
    if (const auto path = cgroup_v2_path(*cgroups)) {
      if (const auto cpu_max = read_small_file("/sys/fs/cgroup" + *path + "/cpu.max")) {
        if (const auto quota = cpus_of_quota(*cpu_max)) {
          cpus = std::min(cpus, *quota);
        }
      }
    }
  }
  return cpus;
}

}  // namespace hlqvr::cli
