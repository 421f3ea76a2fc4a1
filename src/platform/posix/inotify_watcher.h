#pragma once

#include <memory>

#include "io/file_system.h"
#include "live/watcher.h"

namespace skarvel {

// The watcher of --watch on POSIX systems, over the disk `fs`. With `poll` (--poll), it compares
// the files' stamps on an interval. Otherwise, on Linux, inotify watches the folders that hold
// the files, each folder once, and where a link leads as well; a file whose folder cannot be
// watched (none there, no inotify watch left) is polled instead, and so is every file where
// inotify cannot be had at all. Every wait ends at a stop signal.
std::unique_ptr<Watcher> make_watcher(FileSystem& fs, bool poll);

// A pause that ends early at a stop signal, for the polling watcher.
bool pause_unless_stopped(std::chrono::milliseconds duration);

}  // namespace skarvel
