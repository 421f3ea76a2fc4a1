#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "io/file_system.h"
#include "io/output_file.h"

namespace skarvel {

// The words of the command line: the arguments split at every byte of 0x20 or below.
std::vector<std::string> command_words(int argc, const char* const* argv);

// The exit status of a run stopped by the signal `signal_number`, as shells report it.
constexpr int status_interrupted(int signal_number) {
  return 128 + signal_number;
}

// One whole run of the program over `words`; returns the exit status (0, 10, 64 for a command
// line that fits no form, the error number of a failed file operation, or
// status_interrupted()). The failure report goes to `error_out`
// when the console itself can no longer be written. A non-zero `interrupted` stops the run at
// its next check point. Pages gather `write_buffer_size` bytes before they are written out.
int run(const std::vector<std::string>& words, FileSystem& fs, ByteSink& console_out,
        bool use_color, ByteSink* error_out = nullptr,
        const std::atomic<int>* interrupted = nullptr,
        std::size_t write_buffer_size = default_write_buffer_size);

}  // namespace skarvel
