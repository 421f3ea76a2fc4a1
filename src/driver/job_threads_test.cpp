/*
 * Checks run_on_threads with hooks that count how many threads join and leave the stop signals.
 * The cases cover zero jobs, more threads than jobs, and more jobs than threads.
 */
#include "driver/job_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace skarvel {
namespace {

// Shared by the hooks across cases, so each case resets them first.
std::atomic<int> joined{0};
std::atomic<int> left{0};

int join_hook() {
  return joined.fetch_add(1);
}
void leave_hook(int) {
  left.fetch_add(1);
}

// Every job runs once, on no more threads than asked, each of which joins the stop signals and
// leaves them again.
TEST(JobThreads, EveryJobOnceOnAtMostJobsThreads) {
  struct Case {
    std::size_t count;
    std::size_t jobs;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{12, 1}, Case{12, 4}, Case{3, 8}}) {
    joined = 0;
    left = 0;
    // One counter per index, bumped from many threads, so each must be atomic.
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    run_on_threads(c.count, c.jobs,
                   [&](std::size_t i) {
                     runs[i].fetch_add(1);
                     const std::lock_guard<std::mutex> lock(mutex);
                     threads.insert(std::this_thread::get_id());
                   },
                   {join_hook, leave_hook});
    for (std::size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_LE(threads.size(), c.jobs);
    EXPECT_EQ(joined.load(), left.load());
    // A thread joins before taking any job, so it may join without running one; joins bound the
    // threads seen from above. With count 0, the calling thread still works once, so {0, 4} joins
    // exactly once.
    EXPECT_GE(joined.load(), static_cast<int>(threads.size()));
    EXPECT_LE(joined.load(), static_cast<int>(std::min(c.jobs, std::max<std::size_t>(c.count, 1))));
  }
}

}  // namespace
}  // namespace skarvel
