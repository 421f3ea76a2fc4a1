#include "live/polling_watcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memory_file_system.h"

namespace skarvel {
namespace {

using std::chrono::milliseconds;
using testing::MemoryFileSystem;

TEST(StampTable, FindsEveryKindOfChange) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> change;
    std::vector<std::string> changed;
  };
  const Case cases[] = {
      {"nothing", [](MemoryFileSystem&) {}, {}},
      {"the same size, other bytes",
       [](MemoryFileSystem& fs) { fs.files["a.txt"] = "AAAA"; },
       {"a.txt"}},
      {"the same bytes written again under a new file, renamed over it",
       [](MemoryFileSystem& fs) {
         fs.files["a.txt.new"] = "aaaa";
         fs.rename("a.txt.new", "a.txt");
       },
       {"a.txt"}},
      {"removed", [](MemoryFileSystem& fs) { fs.remove("b.inc"); }, {"b.inc"}},
      {"created", [](MemoryFileSystem& fs) { fs.files["new.inc"] = ""; }, {"new.inc"}},
      {"a file not held", [](MemoryFileSystem& fs) { fs.files["other.txt"] = "x"; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.files = {{"a.txt", "aaaa"}, {"b.inc", "b"}};
    StampTable table(fs);
    table.watch({"b.inc", "a.txt", "new.inc", "a.txt"});
    EXPECT_EQ(table.size(), 3u);
    c.change(fs);
    EXPECT_EQ(table.changed(), c.changed);
    // Found once: the new stamps are held.
    EXPECT_EQ(table.changed(), std::vector<std::string>{});
  }
}

TEST(StampTable, KeepsTheStampsItHeldAcrossWatchAndTakesThemAnewOnRestamp) {
  MemoryFileSystem fs;
  fs.files = {{"a.txt", "a"}, {"b.txt", "b"}};
  StampTable table(fs);
  table.watch({"a.txt"});
  fs.files["a.txt"] = "changed";
  fs.files["b.txt"] = "changed";
  // a.txt changed while held; b.txt is new to the table, stamped as it is now.
  table.watch({"a.txt", "b.txt"});
  EXPECT_EQ(table.changed(), std::vector<std::string>{"a.txt"});
  fs.files["a.txt"] = "again";
  table.restamp({"a.txt", "c.txt"});
  EXPECT_EQ(table.changed(), std::vector<std::string>{});
}

// A change is found at the first poll after it, and a wait ends at its timeout or a stop signal.
TEST(PollingWatcher, PollsOnItsInterval) {
  MemoryFileSystem fs;
  fs.files = {{"a.txt", "a"}};
  WatchClock::time_point now{};
  bool stop = false;
  std::vector<long long> pauses;
  auto pause = [&](milliseconds d) {
    pauses.push_back(d.count());
    now += d;
    return !stop;
  };
  PollingWatcher watcher(
      fs, [&] { return now; }, pause, milliseconds(300));
  watcher.watch({"a.txt"});
  EXPECT_EQ(watcher.polling(), "polling every 300 ms");

  fs.files["a.txt"] = "b";
  EXPECT_EQ(watcher.wait(wait_forever), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(now, WatchClock::time_point{} + milliseconds(300));
  EXPECT_EQ(pauses, std::vector<long long>{300});

  // Right after a change, a short wait looks again at its end: a burst is gathered whole.
  fs.files["a.txt"] = "bb";
  EXPECT_EQ(watcher.wait(milliseconds(10)), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(now, WatchClock::time_point{} + milliseconds(310));
  EXPECT_EQ(watcher.wait(milliseconds(10)), std::vector<std::string>{});
  // Once a look finds nothing, the polls are back on their interval.
  fs.files["a.txt"] = "bbb";
  EXPECT_EQ(watcher.wait(milliseconds(10)), std::vector<std::string>{});
  EXPECT_EQ(now, WatchClock::time_point{} + milliseconds(330));

  pauses.clear();
  EXPECT_EQ(watcher.wait(milliseconds(450)), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(pauses, (std::vector<long long>{290}));
  pauses.clear();
  EXPECT_EQ(watcher.wait(milliseconds(450)), std::vector<std::string>{});
  EXPECT_EQ(pauses, (std::vector<long long>{300, 150}));

  stop = true;
  fs.files["a.txt"] = "c";
  pauses.clear();
  EXPECT_EQ(watcher.wait(wait_forever), std::vector<std::string>{});
  EXPECT_EQ(pauses, std::vector<long long>{150});

  PollingWatcher fallback(
      fs, [&] { return now; }, pause, milliseconds(500), "inotify: gone");
  EXPECT_EQ(fallback.polling(), "polling every 500 ms (inotify: gone)");
}

}  // namespace
}  // namespace skarvel
