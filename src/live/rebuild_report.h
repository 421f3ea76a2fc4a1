#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "console/finding.h"

namespace skarvel {

// What one rebuild of the watch loop did.
struct RebuildReport {
  std::vector<std::string> scripts;  // the scripts rebuilt, in command-line order
  // The page files the rebuild wrote, by the names that reached the file system, relative to
  // the folder served: the one Skarvel runs in, or that of --out.
  std::vector<std::string> pages;
  std::vector<Finding> findings;  // errors, warnings and run-time failures, in output order
  std::chrono::microseconds took{};
};

// Told by the watch loop about each build and rebuild (the first build too):
// rebuild_starting() once a build is about to open its first page file, from the thread of the
// run that opens it, which waits for it (a build that opens none does not call it);
// rebuild_done() from the loop's own thread once every page is written and closed. The server
// is one: it serves no page in between, and serves every other request while a build only
// reads.
class RebuildObserver {
 public:
  virtual ~RebuildObserver() = default;
  virtual void rebuild_starting() = 0;
  virtual void rebuild_done(const RebuildReport& report) = 0;
};

}  // namespace skarvel
