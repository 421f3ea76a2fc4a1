#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "console/console.h"
#include "driver/memory_reserve.h"
#include "driver/run.h"
#include "live/watch_loop.h"
#include "platform/job_threads.h"
#include "platform/posix/inotify_watcher.h"
#include "platform/posix/posix_file_system.h"
#include "serve/site_server.h"

namespace {

const char* environment_variable(const char* name) {
  return std::getenv(name);
}

// The builds of many scripts, on threads of their own; every wait polls the stop event, so a
// stop signal ends the waits of each without any hooks.
void build_on_threads(std::size_t count, std::size_t jobs,
                      const std::function<void(std::size_t)>& job) {
  skarvel::run_on_threads(count, jobs, job, {});
}

}  // namespace

int main(int argc, char** argv) {
  const skarvel::StandardStreams streams = skarvel::hold_standard_streams();
  const std::atomic<int>& interrupted = skarvel::catch_signals();
  if (!skarvel::memory_reserve::put_aside()) {
    skarvel::write_out_of_memory_report(streams);
    return ENOMEM;
  }
  int status = 0;
  try {
    skarvel::PosixFileSystem fs;
    auto out = skarvel::standard_output(streams);
    auto err = skarvel::standard_error(streams);
    const bool use_color =
        skarvel::color_wanted(environment_variable, skarvel::output_is_terminal());
    skarvel::RunSetup setup{
        fs, *out, use_color, err.get(), &interrupted, skarvel::default_write_buffer_size, {}, 1};
    setup.parallel = build_on_threads;
    setup.processors = std::max(1U, std::thread::hardware_concurrency());
    skarvel::LiveSetup live;
    live.make_watcher = [&fs](bool poll) { return skarvel::make_watcher(fs, poll); };
    live.now = [] { return skarvel::WatchClock::now(); };
    live.start_server = [](const skarvel::ServeAddress& address, skarvel::ServeError& error) {
      return skarvel::SiteServer::start(address, std::filesystem::current_path(), error);
    };
    setup.live = &live;
    status = skarvel::run(skarvel::command_words(argc, argv), setup);
  } catch (const std::bad_alloc&) {
    // The run catches its own; this is one that came before it could start, or while it ended.
    skarvel::write_out_of_memory_report(streams);
    return ENOMEM;
  }
  if (const int signal_number = interrupted.load();
      signal_number != 0 && status == skarvel::status_interrupted(signal_number)) {
    skarvel::end_as_interrupted(signal_number);
  }
  return status;
}
