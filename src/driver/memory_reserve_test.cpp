#include "driver/memory_reserve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

namespace skarvel {
namespace {

// Two threads that run out of memory at once each get bad_alloc, and the block goes back once:
// a second free is a crash, or a report under the sanitizers.
TEST(MemoryReserve, TwoThreadsRunningOutAtOnceFreeTheBlockOnce) {
  const std::new_handler before = std::get_new_handler();
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(memory_reserve::put_aside());
    const std::new_handler ran_out = std::get_new_handler();
    ASSERT_NE(ran_out, nullptr);
    // Both threads start together. A spin, not a std::latch: MinGW's waits on an atomic hung
    // now and then under Wine.
    std::atomic<int> arrived{0};
    std::atomic<int> thrown{0};
    auto run_out = [&] {
      ++arrived;
      while (arrived.load() < 2)
        std::this_thread::yield();
      try {
        ran_out();
      } catch (const std::bad_alloc&) {
        ++thrown;
      }
    };
    std::thread first(run_out);
    std::thread second(run_out);
    first.join();
    second.join();
    EXPECT_EQ(thrown.load(), 2);
    void* const left = memory_reserve::block();
    EXPECT_EQ(left, nullptr);
  }
  std::set_new_handler(before);
}

}  // namespace
}  // namespace skarvel
