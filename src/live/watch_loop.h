#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live/live_server.h"
#include "live/rebuild_report.h"
#include "live/serve_address.h"
#include "live/watcher.h"
#include "session/build_session.h"

namespace skarvel {

// A burst of changes (an editor's save, a checkout) has ended once this long passes with none.
inline constexpr std::chrono::milliseconds settle_time{10};
// The same while a changed file is gone: a save that removes the old file before it writes the
// new one is given this long to bring it back.
inline constexpr std::chrono::milliseconds gone_settle_time{100};
// Changes that never pause are built after this long all the same.
inline constexpr std::chrono::milliseconds longest_settle{1000};

// What --watch needs of the platform.
struct LiveSetup {
  // Makes the watcher: with `poll` (--poll), one that compares stamps on an interval; otherwise
  // one that waits for the system's events, and polls the files it cannot have them for.
  std::function<std::unique_ptr<Watcher>(bool poll)> make_watcher;
  // The time now, for the waits that gather a burst of changes and the time a rebuild took.
  std::function<WatchClock::time_point()> now;
  // Told about every build, the first one too; none when null.
  RebuildObserver* observer = nullptr;
  // Starts the server of --serve; none can be had when null.
  StartServer start_server;
};

// What --watch, --poll and --serve ask for.
struct WatchOptions {
  std::vector<std::string> scripts;
  BuildOptions build;  // of the first build; the rebuilds are silent and write no dependency file
  bool poll = false;
  std::optional<ServeAddress> serve;
};

// Builds the scripts of `options` in `session`, watches every script and every file their builds
// read (or looked for), and rebuilds in the same session, quietly and side by side, the scripts
// whose inputs changed, each burst of changes once, with a line for each rebuild (the scripts,
// the time taken, the errors and warnings) and its findings on the error sink; a script or
// include file that is gone is reported, and its scripts are rebuilt once it is back. Ends at a
// stop signal with status_interrupted() of it, or with the error number of a console that can no
// longer be written.
int watch_scripts(BuildSession& session, const WatchOptions& options, const LiveSetup& live);

// The line of a rebuild of `scripts` (up to three named, then how many more) that took `took`
// and found `errors` errors and `warnings` warnings, without its line end.
std::string rebuild_line(const std::vector<std::string>& scripts, std::chrono::microseconds took,
                         std::size_t errors, std::size_t warnings);

// `finding` as its line gives it: "FILE:LINE: error: TEXT" (no ":LINE" for line 0, "warning"
// for a warning), without the line end.
std::string finding_line(const Finding& finding);

}  // namespace skarvel
