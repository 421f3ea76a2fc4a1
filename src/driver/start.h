#pragma once

// For the programs' main functions only: what they share once each has its system's disk,
// console and signals in hand.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/job_threads.h"
#include "driver/run.h"
#include "live/watch_loop.h"
#include "serve/site_server.h"

namespace skarvel {

// What a system gives the program.
struct Platform {
  FileSystem& fs;
  ByteSink& out;
  ByteSink* err = nullptr;
  bool use_color = false;
  const std::atomic<int>* stop = nullptr;
  // Lets a stop signal end the waits of the threads that builds and the server run on.
  JobThreadHooks threads = {};
  std::unique_ptr<Watcher> (*make_watcher)(FileSystem& fs, bool poll) = nullptr;
};

// Runs the program over `platform` for the command line `words`; returns the exit status.
inline int start(const std::vector<std::string>& words, const Platform& platform) {
  const JobThreadHooks hooks = platform.threads;
  LiveSetup live;
  live.make_watcher = [&platform](bool poll) { return platform.make_watcher(platform.fs, poll); };
  live.now = [] { return WatchClock::now(); };
  live.start_server = [](const ServeAddress& address, const std::string& folder,
                         ServeError& error) {
    std::filesystem::path root = std::filesystem::current_path();
    // The folder's name is UTF-8 on every system, as every other name.
    if (!folder.empty()) root /= std::filesystem::path(std::u8string(folder.begin(), folder.end()));
    return SiteServer::start(address, root, error);
  };
  const RunSetup setup{.session = {.fs = platform.fs,
                                   .console_out = platform.out,
                                   .error_out = platform.err,
                                   .use_color = platform.use_color,
                                   .stop = platform.stop,
                                   .parallel =
                                       [hooks](std::size_t count, std::size_t jobs,
                                               const std::function<void(std::size_t)>& job) {
                                         run_on_threads(count, jobs, job, hooks);
                                       }},
                       .processors = std::max(1U, std::thread::hardware_concurrency()),
                       .live = &live};
  return run(words, setup);
}

}  // namespace skarvel
