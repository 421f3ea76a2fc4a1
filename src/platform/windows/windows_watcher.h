#pragma once

#include <chrono>
#include <memory>

#include "io/file_system.h"
#include "live/watcher.h"

namespace skarvel {

// The watcher of --watch on Windows, over the disk `fs`. With `poll` (--poll), it compares the
// files' stamps on an interval. Otherwise ReadDirectoryChangesW watches the folders that hold the
// files, each folder once (up to 63 of them: one wait takes 64 handles, the stop event's
// included); a file whose folder cannot be watched, or is one too many, is polled instead. Every
// wait ends when stop_event() is set.
std::unique_ptr<Watcher> make_watcher(FileSystem& fs, bool poll);

// A pause that ends early when stop_event() is set, for the polling watcher.
bool pause_unless_stopped(std::chrono::milliseconds duration);

}  // namespace skarvel
