#include "session/output_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "memory_file_system.h"

namespace skarvel {
namespace {

void write(ByteSink& sink, const std::string& text) {
  int error_number = 0;
  ASSERT_EQ(sink.write(text.data(), text.size(), error_number), std::ptrdiff_t(text.size()));
}

// Runs that write at once, each more than the cap, in any order: the output is theirs whole, in
// the runs' order.
TEST(OutputOrder, ManyWritersComeOutWholeAndInOrder) {
  constexpr std::size_t runs = 6;
  testing::StringSink out;
  OutputOrder order(out, runs, 16);
  std::vector<std::thread> threads;
  // The last run starts first: the others must wait for their turn, never lose a byte.
  for (std::size_t k = runs; k-- > 0;) {
    threads.emplace_back([&order, k] {
      for (int line = 0; line < 50; ++line)
        write(order.sink(k), "run " + std::to_string(k) + " line " + std::to_string(line) + "\n");
      order.finish(k);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::string expected;
  for (std::size_t k = 0; k < runs; ++k) {
    for (int line = 0; line < 50; ++line)
      expected += "run " + std::to_string(k) + " line " + std::to_string(line) + "\n";
  }
  EXPECT_EQ(out.bytes, expected);
  EXPECT_EQ(order.late_error(), 0);
}

// A run whose turn has not come holds no more than the cap: its write beyond it waits until the
// turn reaches it, so memory stays bounded by the runs going on at once.
TEST(OutputOrder, AWaitingRunHoldsNoMoreThanTheCap) {
  testing::StringSink out;
  OutputOrder order(out, 2, 16);
  std::atomic<int> written{0};
  std::thread later([&] {
    for (const char* piece : {"0123456789", "abcdef", "beyond the cap\n"}) {
      write(order.sink(1), piece);
      written.fetch_add(1);
    }
    order.finish(1);
  });
  while (written.load() < 2)
    std::this_thread::yield();
  // The third write would take the run past its cap: however long it is given, it does not end.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(written.load(), 2);
  EXPECT_EQ(out.bytes, "");
  write(order.sink(0), "first\n");
  order.finish(0);
  later.join();
  EXPECT_EQ(written.load(), 3);
  EXPECT_EQ(out.bytes, "first\n0123456789abcdefbeyond the cap\n");
}

// While a run waits for another (to read its page), a run past its cap is let go on: the run
// whose turn it is could otherwise wait for it for ever.
TEST(OutputOrder, NoRunWaitsForItsTurnWhileTheCapIsHeldOff) {
  testing::StringSink out;
  OutputOrder order(out, 2, 16);
  std::atomic<bool> done{false};
  write(order.sink(0), "first ");
  order.hold_cap_off(true);
  std::thread later([&] {
    write(order.sink(1), "0123456789abcdef");
    write(order.sink(1), "beyond the cap\n");
    done = true;
    order.finish(1);
  });
  // Only the held-off cap lets the thread end while run 0 still has the turn.
  later.join();
  EXPECT_TRUE(done.load());
  order.hold_cap_off(false);
  write(order.sink(0), "line\n");
  order.finish(0);
  EXPECT_EQ(out.bytes, "first line\n0123456789abcdefbeyond the cap\n");
}

// A run that ends before its turn has its output written when the turn comes; a failure then is
// the late error, a failure while a run still goes on is that run's.
TEST(OutputOrder, FailuresReachTheRunOrTheEnd) {
  testing::FaultPlan faults;
  faults.fail_at = 1;
  faults.error_number = EPIPE;
  faults.persistent = true;
  testing::StringSink out;
  out.faults = &faults;
  OutputOrder order(out, 3);
  write(order.sink(1), "ended early\n");
  order.finish(1);
  write(order.sink(2), "still going\n");
  int error_number = 0;
  EXPECT_EQ(order.sink(0).write("x", 1, error_number), -1);
  EXPECT_EQ(error_number, EPIPE);
  order.finish(0);
  EXPECT_EQ(order.late_error(), EPIPE);
  EXPECT_EQ(order.sink(2).write("y", 1, error_number), -1);
}

}  // namespace
}  // namespace skarvel
