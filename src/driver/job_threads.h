#pragma once

// For the programs' main functions only: the threads that build many scripts side by side.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace skarvel {

// What the platform does for the threads, where it must: join() lets a stop signal end the
// calling thread's waits too, until leave() with the slot it returned.
struct JobThreadHooks {
  int (*join)() = nullptr;
  void (*leave)(int) = nullptr;
};

// Calls job(i) for every i below `count` on up to `jobs` threads (the calling one among them),
// each taking the next i in order.
inline void run_on_threads(std::size_t count, std::size_t jobs,
                           const std::function<void(std::size_t)>& job,
                           const JobThreadHooks& hooks) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    const int slot = hooks.join != nullptr ? hooks.join() : -1;
    for (std::size_t i; (i = next.fetch_add(1)) < count;)
      job(i);
    if (hooks.leave != nullptr) hooks.leave(slot);
  };
  std::vector<std::thread> threads;
  // Room for all first: a thread never has to be moved once it runs.
  threads.reserve(std::min<std::size_t>({jobs, count, 128}));
  for (std::size_t k = 1; k < jobs && k < count && k < 128; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had (no memory, or a limit on threads): the ones there are do the work.
      break;
    }
  }
  work();
  for (std::thread& thread : threads)
    thread.join();
}

}  // namespace skarvel
