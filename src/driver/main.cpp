/*
 * Starts the POSIX program: it holds the standard streams, catches stop signals and sets memory
 * aside. Then start() runs over the POSIX file system, and an interrupted run ends as the signal
 * would.
 */
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "console/console.h"
#include "console/error_catalogue.h"
#include "driver/memory_reserve.h"
#include "driver/start.h"
#include "platform/posix/inotify_watcher.h"
#include "platform/posix/posix_file_system.h"

namespace {

// Handed to color_wanted as its way to look up an environment variable.
const char* environment_variable(const char* name) {
  return std::getenv(name);
}

}  // namespace

int main(int argc, char** argv) {
  const skarvel::StandardStreams streams = skarvel::hold_standard_streams();
  const std::atomic<int>& interrupted = skarvel::catch_signals();
  // Outside the try, because without the reserve a bad_alloc could not even be thrown.
  if (!skarvel::memory_reserve::put_aside()) {
    skarvel::write_out_of_memory_report(streams);
    return ENOMEM;
  }
  int status = 0;
  try {
    skarvel::PosixFileSystem fs;
    auto out = skarvel::standard_output(streams);
    auto err = skarvel::standard_error(streams);
    status = skarvel::start(
        skarvel::command_words(argc, argv),
        {.fs = fs,
         .out = *out,
         .err = err.get(),
         .use_color = skarvel::color_wanted(environment_variable, skarvel::output_is_terminal()),
         .stop = &interrupted,
         .make_watcher = skarvel::make_watcher});
  } catch (const std::bad_alloc&) {
    // The run catches its own; this is one that came before it could start, or while it ended.
    skarvel::write_out_of_memory_report(streams);
    return ENOMEM;
  }
  // A status start() made from the caught signal ends the process as interrupted; any other status
  // is returned as is.
  if (const int signal_number = interrupted.load();
      signal_number != 0 && status == skarvel::status_interrupted(signal_number)) {
    skarvel::end_as_interrupted(signal_number);
  }
  return status;
}
