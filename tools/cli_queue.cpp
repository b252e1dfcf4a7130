// The tool's ordered work queue: one reader, the workers, one writer, and
// output in input order.

#include "cli_queue.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace hlqvr::cli {

void run_in_order(unsigned jobs, const batch_source& next, const batch_step& work,
                  const batch_step& write) {
  if (jobs <= 1) {
    batch b;
    while (next(b)) {
      work(b);
      write(b);
    }
    return;
  }

  // Batch number n lives in slot n % window from when it is taken until it
  // is written. Under the lock: how many were taken, handed to a worker and
  // written, and which are done. Each kind of thread waits on a condition of
  // its own, so a change wakes only a thread that can act on it, and is
  // woken once the lock is let go, so that it does not wake only to wait for
  // the lock. Four batches a job: with two, the workers, the taker and the
  // writer kept waking each other in step with the oldest batch (eight jobs
  // over a file took a fifth longer).
  const std::size_t window = 4 * std::size_t{jobs};
  std::vector<batch> slots(window);
  std::vector<char> done(window, 0);
  std::mutex m;
  std::condition_variable to_work;   // workers: a batch was taken, or the end
  std::condition_variable to_write;  // the writer: a batch is done, or the end
  std::condition_variable to_take;   // the taker: a slot was freed
  std::size_t taken = 0;
  std::size_t started = 0;
  std::size_t written = 0;
  bool ended = false;

  const auto worker = [&] {
    std::unique_lock lock(m);
    for (;;) {
      to_work.wait(lock, [&] { return started < taken || ended; });
      if (started == taken) {
        return;  // ended, and nothing left to start
      }
      const std::size_t n = started++;
      lock.unlock();
      work(slots[n % window]);
      lock.lock();
      done[n % window] = 1;
      if (n == written) {
        lock.unlock();
        to_write.notify_one();
        lock.lock();
      }
    }
  };
  const auto writer = [&] {
    std::unique_lock lock(m);
    for (;;) {
      to_write.wait(lock, [&] {
        return (written < taken && done[written % window] != 0) || (ended && written == taken);
      });
      if (written == taken) {
        return;
      }
      const std::size_t n = written;
      lock.unlock();
      write(slots[n % window]);
      lock.lock();
      done[n % window] = 0;
      ++written;
      lock.unlock();
      to_take.notify_one();
      lock.lock();
    }
  };

  const auto end = [&] {
    const std::lock_guard lock(m);
    ended = true;
    to_work.notify_all();
    to_write.notify_one();
  };
  // The writer first, then the workers: where the system runs out of
  // threads, the run goes on with the workers that started, if any did.
  std::vector<std::thread> threads;
  threads.reserve(jobs + 1);
  try {
    threads.emplace_back(writer);
    for (unsigned t = 0; t < jobs; ++t) {
      threads.emplace_back(worker);
    }
  } catch (const std::system_error&) {
    if (threads.size() < 2) {
      end();  // a thread still running may not be destroyed
      for (auto& t : threads) {
        t.join();
      }
      throw;
    }
  }
  for (;;) {
    {
      std::unique_lock lock(m);
      to_take.wait(lock, [&] { return taken - written < window; });
    }
    // The slot is free: its last batch was written.
    if (!next(slots[taken % window])) {
      break;
    }
    {
      const std::lock_guard lock(m);
      ++taken;
    }
    to_work.notify_one();
  }
  end();
  for (auto& t : threads) {
    t.join();
  }
}

}  // namespace hlqvr::cli
