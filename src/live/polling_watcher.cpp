/*
 * Finds changed files by stamps instead of system events. StampTable keeps (name, stamp) pairs
 * sorted by name; watch merges a new list into it, and changed compares and updates.
 * PollingWatcher wraps one table with a clock and a pause function given to it, so a test can
 * drive time. PolledBesideEvents serves an event watcher with two tables: `polled`, looked at on
 * its interval, and `all`, looked at after an event overflow. watch must come before wait, since
 * only held names are compared.
 */
#include "live/polling_watcher.h"

#include <algorithm>

namespace skarvel {

// Walks the sorted, de-duplicated names and the sorted table together with one iterator that only
// moves forward, so each list is passed once. Names absent from the new list are dropped from the
// table.
void StampTable::watch(const std::vector<std::string>& names) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // Duplicates collapse: {"b.inc", "a.txt", "new.inc", "a.txt"} gives three entries.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::pair<std::string, std::optional<FileStamp>>> stamps;
  stamps.reserve(sorted.size());
  auto held = stamps_.begin();
  for (std::string& name : sorted) {
    while (held != stamps_.end() && held->first < name)
      ++held;
    if (held != stamps_.end() && held->first == name) {
      // Moving the old pair keeps the stamp taken before, so a change made since the earlier watch
      // is still reported by changed.
      stamps.push_back(std::move(*held));
    } else {
      std::optional<FileStamp> stamp = fs_.stamp(name);
      stamps.emplace_back(std::move(name), stamp);
    }
  }
  stamps_ = std::move(stamps);
}

// The loop updates each held stamp as soon as it differs, so a change is reported once; the names
// come out sorted because the table is.
std::vector<std::string> StampTable::changed() {
  std::vector<std::string> names;
  for (auto& [name, stamp] : stamps_) {
    std::optional<FileStamp> now = fs_.stamp(name);
    if (now != stamp) {
      names.push_back(name);
      stamp = now;
    }
  }
  return names;
}

void StampTable::restamp(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // The binary search relies on stamps_ staying sorted by name; names the table does not hold,
    // such as "c.txt" in its test, are ignored.
    const auto held = std::lower_bound(stamps_.begin(), stamps_.end(), name,
                                       [](const std::pair<std::string, std::optional<FileStamp>>& s,
                                          const std::string& n) { return s.first < n; });
    if (held != stamps_.end() && held->first == name) held->second = fs_.stamp(name);
  }
}

// last_poll_ is set by calling now_, which works only because now_ is declared before last_poll_
// and so is built first.
PollingWatcher::PollingWatcher(FileSystem& fs, std::function<WatchClock::time_point()> now,
                               Pause pause, std::chrono::milliseconds interval, std::string why)
    : stamps_(fs),
      now_(std::move(now)),
      pause_(std::move(pause)),
      interval_(interval),
      why_(std::move(why)),
      last_poll_(now_()) {}

void PollingWatcher::watch(const std::vector<std::string>& names) {
  stamps_.watch(names);
}

std::vector<std::string> PollingWatcher::wait(std::chrono::milliseconds timeout) {
  const WatchClock::time_point start = now_();
  for (;;) {
    const WatchClock::time_point now = now_();
    // While changes keep coming, a short wait (the loop's, for the end of a burst) ends with a
    // look of its own: a burst that a poll cut in two is still gathered into one rebuild.
    const bool burst_wait = changing_ && timeout != wait_forever && start + timeout <= now;
    if (now - last_poll_ >= interval_ || burst_wait) {
      last_poll_ = now;
      std::vector<std::string> names = stamps_.changed();
      changing_ = !names.empty();
      if (changing_) return names;
    }
    // Sleeps until the next poll or the deadline, whichever comes first.
    WatchClock::time_point until = last_poll_ + interval_;
    if (timeout != wait_forever) {
      const WatchClock::time_point deadline = start + timeout;
      // The deadline is tested after the poll, so a poll that falls due exactly at the deadline
      // still runs.
      if (deadline <= now) return {};
      until = std::min(until, deadline);
    }
    // Rounding up means a pause never ends just short of the moment it waits for.
    const auto pause = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    // A pause that returns false means stop: the wait ends with no names.
    if (!pause_(pause)) return {};
  }
}

std::string PollingWatcher::polling() const {
  std::string text = "polling " + every(interval_);
  if (!why_.empty()) text += " (" + why_ + ")";
  return text;
}

// Nothing is polled while `polled` is empty; last_poll moves only when a poll runs, so the
// interval counts from the last real poll.
void PolledBesideEvents::poll_if_due(WatchClock::time_point now, std::set<std::string>& changed) {
  if (polled.size() == 0 || now - last_poll < poll_interval) return;
  last_poll = now;
  for (std::string& name : polled.changed())
    changed.insert(std::move(name));
}

void PolledBesideEvents::add_all_changed(std::set<std::string>& changed) {
  for (std::string& name : all.changed())
    changed.insert(std::move(name));
}

// Returns the smaller of what is left of the timeout and the time until the next poll; with no
// timeout and nothing polled, it returns wait_forever.
std::optional<std::chrono::milliseconds> PolledBesideEvents::pause(
    WatchClock::time_point start, std::chrono::milliseconds timeout,
    WatchClock::time_point now) const {
  std::chrono::milliseconds pause = wait_forever;
  if (timeout != wait_forever) {
    pause = std::chrono::ceil<std::chrono::milliseconds>(start + timeout - now);
    // A timeout that has run out gives nothing, and the caller stops waiting.
    if (pause <= std::chrono::milliseconds::zero()) return std::nullopt;
  }
  if (polled.size() > 0) {
    const auto poll = std::chrono::ceil<std::chrono::milliseconds>(last_poll + poll_interval - now);
    pause = pause == wait_forever ? poll : std::min(pause, poll);
  }
  return pause;
}

std::string PolledBesideEvents::polling() const {
  // With no polled files there is nothing to add to the line about how files are watched.
  if (polled.size() == 0) return {};
  return "polling " + std::to_string(polled.size()) + " of them " + every(poll_interval) +
         " (a folder cannot be watched: " + why + ")";
}

// The interval is given in whole milliseconds, 300 giving "every 300 ms".
std::string every(std::chrono::milliseconds interval) {
  return "every " + std::to_string(interval.count()) + " ms";
}

}  // namespace skarvel
