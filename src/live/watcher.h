#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace skarvel {

// The clock of the watch loop: waits and the time a rebuild took.
using WatchClock = std::chrono::steady_clock;

// A wait with no end but a stop signal.
inline constexpr std::chrono::milliseconds wait_forever{-1};

// Tells which of the files it watches may have changed: written, replaced, created or removed.
// The platform gives one that waits for the system's events, and polls where it cannot have them.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // Watches the files `names` from now on, and no others. A file is watched through the folder
  // that holds it, so that one replaced by a rename, removed or created anew is seen too.
  virtual void watch(const std::vector<std::string>& names) = 0;
  // Waits until watched files may have changed, until `timeout` has passed (never, when it is
  // wait_forever) or until a stop signal comes; returns their names as watch() was given them,
  // each once, or nothing after a timeout or a stop.
  virtual std::vector<std::string> wait(std::chrono::milliseconds timeout) = 0;
  // How files are watched where it is not by the system's events ("polling every 300 ms"), for
  // the line that says so; empty when every file is watched by events.
  virtual std::string polling() const = 0;
};

// Waits `duration` (without end when it is wait_forever); false when a stop signal came first.
using Pause = std::function<bool(std::chrono::milliseconds duration)>;

}  // namespace skarvel
