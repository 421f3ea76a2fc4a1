#include "serve/page_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace skarvel {
namespace {

using namespace std::chrono_literals;

// Whether `flag` is set within ten seconds, so that a gate that never opens fails the test
// instead of stopping it.
bool comes(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!flag && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return flag;
}

TEST(PageGate, ARebuildBeginsOnlyOnceEveryPassOutIsLeftThoseOfTheParkedToo) {
  PageGate gate;
  std::size_t resumed = 0;
  const PageGate::Resume resume = [&resumed] { ++resumed; };
  // Two reads under way; then, each round, the requests let in at the last opening.
  std::size_t held = 2;
  for (std::size_t pass = 0; pass < held; ++pass)
    ASSERT_TRUE(gate.enter_or_park(resume));
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> closed{false};
    std::thread rebuild([&] {
      gate.close();
      closed = true;
    });
    // A request that comes once the rebuild has begun is parked, with one more after it.
    while (gate.enter_or_park(resume)) {
      gate.leave();
      std::this_thread::yield();
    }
    ASSERT_FALSE(gate.enter_or_park(resume));
    for (; held > 0; --held) {
      std::this_thread::sleep_for(20ms);  // time for a gate that does not wait to be seen
      EXPECT_FALSE(closed) << round << ' ' << held;
      gate.leave();
    }
    EXPECT_TRUE(comes(closed)) << round;
    if (!closed) gate.stop();
    rebuild.join();
    std::vector<PageGate::Resume> resumes = gate.open();
    EXPECT_EQ(resumes.size(), 2u) << round;
    for (const PageGate::Resume& r : resumes)
      r();
    held = resumes.size();
  }
  EXPECT_EQ(resumed, 4u);
  for (; held > 0; --held)
    gate.leave();
}

}  // namespace
}  // namespace skarvel
