// A share of the host's memory for a test that needs gibibytes of it. The
// test command runs several builds' tests side by side, and their GiB-sized
// tests together could take more memory than the host has: each such test
// holds one of max(1, MemTotal / 4 GiB - 1) slots while it runs, a lock on a
// file under /tmp that every process on the host sees (under qemu-user too),
// and waits for one to come free. The lock goes with the process, however it
// ends.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace hlqvr::test {

class memory_slot {
 public:
  memory_slot() {
    const std::uint64_t total =
        std::uint64_t(sysconf(_SC_PHYS_PAGES)) * std::uint64_t(sysconf(_SC_PAGESIZE));
    const std::uint64_t slots =
        total / (std::uint64_t{4} << 30U) > 1 ? total / (std::uint64_t{4} << 30U) - 1 : 1;
    for (;;) {
      for (std::uint64_t i = 0; i < slots; ++i) {
        const std::string name = "/tmp/hlqvr-memory-slot-" + std::to_string(i);
        fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
          return;  // no folder for the locks: run without one
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
          return;
        }
        close(fd_);
        fd_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  memory_slot(const memory_slot&) = delete;
  memory_slot& operator=(const memory_slot&) = delete;
  ~memory_slot() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace hlqvr::test
