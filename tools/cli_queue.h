// The hlqvr tool's ordered work queue: batches taken in input order, worked
// on several threads, and written in input order, with a bounded number in
// flight, so memory stays bounded whatever the input's size.
#pragma once

#include <functional>

#include "cli_io.h"

namespace hlqvr::cli {

// Fills a batch with the next items, or answers false when there are none.
using batch_source = std::function<bool(batch&)>;
using batch_step = std::function<void(batch&)>;

// Takes batches from next until it answers false, runs work on each and
// hands each, in the order taken, to write. With one job everything happens
// on this thread, a batch at a time; with more, `jobs` threads work while
// one writes, at most 4 batches a job ahead of the writing (fewer threads
// work where the system cannot start them all).
void run_in_order(unsigned jobs, const batch_source& next, const batch_step& work,
                  const batch_step& write);

}  // namespace hlqvr::cli
