#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "driver/invocation.h"
#include "io/file_system.h"
#include "io/output_file.h"
#include "session/build_session.h"

namespace skarvel {

struct LiveSetup;

// What the machine gives a run of the program.
struct RunSetup {
  SessionSetup session;
  // How many builds go at once unless --jobs says otherwise.
  std::size_t processors = 1;
  // What --watch, --poll and --serve need; without it, they are usage errors.
  const LiveSetup* live = nullptr;
};

// One whole run of the program as `invocation` asks; returns the exit status (0, 10, 64 for a
// command line that fits no form, the error number of a failed file operation, or
// status_interrupted()). Two or more script names build each as its own run, exactly as
// separate runs would, their console output whole and in the order named; the status is that
// of the first script, in that order, whose run did not end with 0. With --watch or --poll, the
// scripts are built and then rebuilt as their inputs change (see watch_scripts()).
int run(const Invocation& invocation, const RunSetup& setup);

// The same for the command line `words`.
int run(const std::vector<std::string>& words, const RunSetup& setup);

}  // namespace skarvel
