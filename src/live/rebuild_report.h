#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "console/finding.h"

namespace skarvel {

// The longest part of a finding's line that is shown with it.
inline constexpr std::size_t max_source_line = 200;
// The findings that get their line read; the rest go without.
inline constexpr std::size_t max_sourced_findings = 50;

// A finding with the line it names as its file held it when the report was made, cut at
// max_source_line bytes (a UTF-8 letter kept whole); empty when the line was not read (line 0,
// a file gone or no regular file, past max_sourced_findings), or is empty.
struct SourcedFinding {
  Finding finding;
  std::string source;
};

// One script's findings as its last build left them.
struct ScriptFindings {
  std::string script;  // as named
  std::vector<SourcedFinding> findings;
};

// What one rebuild of the watch loop did.
struct RebuildReport {
  std::vector<std::string> scripts;  // the scripts rebuilt, in command-line order
  // The page files the rebuild wrote, by the names that reached the file system, relative to
  // the folder served: the one Skarvel runs in, or that of --out.
  std::vector<std::string> pages;
  std::vector<Finding> findings;  // errors, warnings and run-time failures, in output order
  std::chrono::microseconds took{};
  // The findings of every script whose last build (this one or an earlier) had any, in
  // command-line order: a script's errors stay until it builds clean, whatever else is rebuilt.
  std::vector<ScriptFindings> current;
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
