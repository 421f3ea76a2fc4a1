// The Windows program: the same run as on POSIX, over the Win32 disk and console.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <thread>

#include "console/console.h"
#include "driver/memory_reserve.h"
#include "driver/run.h"
#include "live/watch_loop.h"
#include "platform/job_threads.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_file_system.h"
#include "platform/windows/windows_watcher.h"
#include "serve/site_server.h"

namespace {

const char* environment_variable(const char* name) {
  return std::getenv(name);
}

// The builds of many scripts, on threads of their own, each of whose waiting reads Ctrl-C cuts
// short.
void build_on_threads(std::size_t count, std::size_t jobs,
                      const std::function<void(std::size_t)>& job) {
  skarvel::run_on_threads(count, jobs, job,
                          {skarvel::join_stop_signals, skarvel::leave_stop_signals});
}

}  // namespace

int main() {
  if (!skarvel::memory_reserve::put_aside()) {
    skarvel::write_out_of_memory_report();
    return ENOMEM;
  }
  int status = 0;
  try {
    // Restores the console's colours and mode when the run ends, however it ends. Made before
    // anything opens a handle, which could take the number of a standard handle that is missing.
    skarvel::WindowsConsole console;
    const std::atomic<int>& interrupted = skarvel::catch_signals();
    skarvel::WindowsFileSystem fs;
    auto out = console.standard_output();
    auto err = console.standard_error();
    // The arguments as UTF-8 bytes, split into words as on POSIX.
    const std::vector<std::string> arguments = skarvel::command_line_arguments();
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(argument.c_str());
    skarvel::RunSetup setup{fs,
                            *out,
                            skarvel::color_wanted(environment_variable, console.on_console()),
                            err.get(),
                            &interrupted,
                            skarvel::default_write_buffer_size,
                            build_on_threads,
                            std::max(1U, std::thread::hardware_concurrency())};
    skarvel::LiveSetup live;
    live.make_watcher = [&fs](bool poll) { return skarvel::make_watcher(fs, poll); };
    live.now = [] { return skarvel::WatchClock::now(); };
    live.start_server = [](const skarvel::ServeAddress& address, skarvel::ServeError& error) {
      return skarvel::SiteServer::start(address, std::filesystem::current_path(), error);
    };
    setup.live = &live;
    status =
        skarvel::run(skarvel::command_words(static_cast<int>(argv.size()), argv.data()), setup);
  } catch (const std::bad_alloc&) {
    // The run catches its own; this is one that came before it could start, or while it ended.
    skarvel::write_out_of_memory_report();
    status = ENOMEM;
  }
  // An interrupted run ends with the status a POSIX shell gives one, 128 + the signal's number:
  // Windows has no way to end a process "by a signal".
  skarvel::release_signals();
  return status;
}
