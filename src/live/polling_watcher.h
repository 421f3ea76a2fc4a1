#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "io/file_system.h"
#include "live/watcher.h"

namespace skarvel {

// How often --poll looks at every watched file.
inline constexpr std::chrono::milliseconds poll_interval{300};

// The stamps of a list of files, looked at again on demand: what a poll compares.
class StampTable {
 public:
  explicit StampTable(FileSystem& fs) : fs_(fs) {}
  // Holds the files `names` from now on: one new to the table is stamped now, one it held keeps
  // the stamp it had, so that a change since is still found.
  void watch(const std::vector<std::string>& names);
  // The files whose stamp is no longer the one held (written, replaced, created or removed since),
  // in the order of their names; their new stamps are held from now on.
  std::vector<std::string> changed();
  // Takes the stamps of those of `names` that it holds anew, as they are now.
  void restamp(const std::vector<std::string>& names);
  std::size_t size() const { return stamps_.size(); }

 private:
  FileSystem& fs_;
  std::vector<std::pair<std::string, std::optional<FileStamp>>> stamps_;  // sorted by name
};

// Watches files by comparing their stamps (sizes, times, identities) every `interval`: for
// folders whose system sends no events (network drives, mounted folders), and where events
// cannot be had at all.
class PollingWatcher final : public Watcher {
 public:
  // `why` (when given) says why the files are polled, in the line that says how they are watched.
  PollingWatcher(FileSystem& fs, std::function<WatchClock::time_point()> now, Pause pause,
                 std::chrono::milliseconds interval = poll_interval, std::string why = {});
  void watch(const std::vector<std::string>& names) override;
  std::vector<std::string> wait(std::chrono::milliseconds timeout) override;
  std::string polling() const override;

 private:
  StampTable stamps_;
  std::function<WatchClock::time_point()> now_;
  Pause pause_;
  std::chrono::milliseconds interval_;
  std::string why_;
  WatchClock::time_point last_poll_;
  bool changing_ = false;  // the last poll found changes
};

// What a watcher of the system's events keeps beside them: the files whose folder it cannot
// watch, polled every poll_interval, and the stamps of all its files, which tell after an
// overflow of events which files changed.
class PolledBesideEvents {
 public:
  explicit PolledBesideEvents(FileSystem& fs) : all(fs), polled(fs) {}
  // Adds to `changed` the polled files found changed, when a poll is due at `now`.
  void poll_if_due(WatchClock::time_point now, std::set<std::string>& changed);
  // Adds to `changed` every file whose stamp differs from the one held, after an overflow.
  void add_all_changed(std::set<std::string>& changed);
  // How long a wait for events begun at `start` with `timeout` may go on from `now`: until the
  // next poll is due or the timeout ends (wait_forever for neither); nothing once it has ended.
  std::optional<std::chrono::milliseconds> pause(WatchClock::time_point start,
                                                 std::chrono::milliseconds timeout,
                                                 WatchClock::time_point now) const;
  // Watcher::polling() of the event watcher.
  std::string polling() const;

  StampTable all;
  StampTable polled;  // the files whose folder cannot be watched
  std::string why;    // why it cannot
  WatchClock::time_point last_poll = WatchClock::now();
};

// "every 300 ms", as the lines that say how files are watched give an interval.
std::string every(std::chrono::milliseconds interval);

}  // namespace skarvel
