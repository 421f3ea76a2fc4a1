// The Windows program: the same run as on POSIX, over the Win32 disk and console.
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/error_catalogue.h"
#include "driver/memory_reserve.h"
#include "driver/start.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_file_system.h"
#include "platform/windows/windows_watcher.h"

namespace {

const char* environment_variable(const char* name) {
  return std::getenv(name);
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
    status = skarvel::start(
        skarvel::command_words(static_cast<int>(argv.size()), argv.data()),
        {.fs = fs,
         .out = *out,
         .err = err.get(),
         .use_color = skarvel::color_wanted(environment_variable, console.on_console()),
         .stop = &interrupted,
         .threads = {skarvel::join_stop_signals, skarvel::leave_stop_signals},
         .make_watcher = skarvel::make_watcher});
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
