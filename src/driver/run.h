#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "io/file_system.h"
#include "io/output_file.h"
#include "live/rebuild_report.h"

namespace skarvel {

// The words of the command line: the arguments split at every byte of 0x20 or below.
std::vector<std::string> command_words(int argc, const char* const* argv);

// The exit status of a run stopped by the signal `signal_number`, as shells report it.
constexpr int status_interrupted(int signal_number) {
  return 128 + signal_number;
}

// Calls job(i) for every i below `count`, at most `jobs` at once, in the order of i.
using JobRunner = std::function<void(std::size_t count, std::size_t jobs,
                                     const std::function<void(std::size_t)>& job)>;

// What the build of one script read, wrote and found, for the watch loop.
struct BuildRecord {
  // The files read, by the names that reached the file system, each once, the script first.
  std::vector<std::string> inputs;
  std::vector<std::string> missing;  // the include files looked for and not found
  std::vector<std::string> pages;    // the page files written, by the names that reached the disk
  // Errors, warnings, and the run-time failure that stopped the build, in the order reported.
  std::vector<Finding> findings;
  int status = 0;
};

struct LiveSetup;

// What a run is given besides its words.
struct RunSetup {
  FileSystem& fs;
  ByteSink& console_out;
  bool use_color = false;
  // Takes the failure report when the console itself can no longer be written, and the error
  // lines.
  ByteSink* error_out = nullptr;
  // A non-zero value stops the run at its next check point.
  const std::atomic<int>* interrupted = nullptr;
  // How many bytes a page gathers before it is written out.
  std::size_t write_buffer_size = default_write_buffer_size;
  // Runs the builds of many scripts side by side; without it they run one after the other.
  JobRunner parallel;
  // How many builds go at once unless --jobs says otherwise.
  std::size_t processors = 1;
  // Where given, each script's build puts its record here, in the order the scripts are named.
  std::vector<BuildRecord>* records = nullptr;
  // What --watch and --poll need; without it, they are usage errors.
  const LiveSetup* live = nullptr;
};

// One whole run of the program over `words`; returns the exit status (0, 10, 64 for a command
// line that fits no form, the error number of a failed file operation, or
// status_interrupted()). Two or more script names build each as its own run, exactly as
// separate runs would, their console output whole and in the order named; the status is that
// of the first script, in that order, whose run did not end with 0. With --watch or --poll, the
// scripts are built and then rebuilt as their inputs change (see watch_scripts()).
int run(const std::vector<std::string>& words, const RunSetup& setup);

// The same, with the rest of the setup as it comes by default.
int run(const std::vector<std::string>& words, FileSystem& fs, ByteSink& console_out,
        bool use_color, ByteSink* error_out = nullptr,
        const std::atomic<int>* interrupted = nullptr,
        std::size_t write_buffer_size = default_write_buffer_size);

}  // namespace skarvel
