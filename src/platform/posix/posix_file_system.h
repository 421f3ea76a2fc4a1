#pragma once

#include <atomic>
#include <memory>

#include "platform/file_system.h"

namespace skarvel {

// The real disk. Names go to the system as given, with no path handling.
class PosixFileSystem final : public FileSystem {
 public:
  Opened<ByteSource> open_for_reading(const std::string& name) override;
  Opened<ByteSink> create(const std::string& name) override;
  Opened<ByteSink> open_for_append(const std::string& name) override;
  Opened<ByteSink> create_new(const std::string& name) override;
  std::optional<FileId> identity(const std::string& name) override;
  bool replaceable(const std::string& name) override;
  Renamed rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& name) override;
};

// Standard output and standard error as sinks; closing them is left to the process's end.
std::unique_ptr<ByteSink> standard_output();
std::unique_ptr<ByteSink> standard_error();

// Whether console output gets color: NO_COLOR (non-empty) forbids it; FORCE_COLOR or
// CLICOLOR_FORCE (non-empty, not "0") ask for it; otherwise only on a terminal.
bool color_wanted();

// Makes SIGPIPE and SIGXFSZ failed writes (EPIPE, EFBIG) instead of the process's end, and lets
// SIGINT, SIGTERM and SIGHUP only set the flag returned, which the run tests at its check
// points. A read or write that waits (a pipe, a FIFO) is cut short by them.
const std::atomic<int>& catch_signals();

// Ends the process as the signal `signal_number` would have ended it, so that a shell or make
// sees the interruption; returns only if that signal cannot end it.
void end_as_interrupted(int signal_number);

}  // namespace skarvel
