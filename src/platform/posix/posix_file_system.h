#pragma once

#include <atomic>
#include <memory>

#include "io/file_system.h"

namespace skarvel {

// The real disk. Names go to the system as given, with no path handling.
class PosixFileSystem final : public FileSystem {
 public:
  Opened<ByteSource> open_for_reading(const std::string& name) override;
  Opened<ByteSink> create(const std::string& name) override;
  Opened<ByteSink> open_for_append(const std::string& name) override;
  Opened<ByteSink> create_new(const std::string& name) override;
  std::optional<FileId> identity(const std::string& name) override;
  std::optional<FileId> pipe_identity(const std::string& name) override;
  bool is_folder(const std::string& name) override;
  bool replaceable(const std::string& name) override;
  Renamed rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& name) override;
  int create_folder(const std::string& name) override;
  std::optional<FileStamp> stamp(const std::string& name) override;
  std::optional<std::string> real_path(const std::string& name) override;
};

// Which of standard output and standard error were closed when the run started.
struct StandardStreams {
  bool output_closed = false;
  bool error_closed = false;
};

// Opens descriptors 0, 1 and 2 that are closed on the null device, so that no file the run opens
// takes one of their numbers (and a page never receives what is meant for the console); call it
// first. The streams that were closed stay closed to the run.
StandardStreams hold_standard_streams();

// Standard output and standard error as sinks; closing them is left to the process's end. A
// stream that was closed at the start fails every write with EBADF.
std::unique_ptr<ByteSink> standard_output(const StandardStreams& streams);
std::unique_ptr<ByteSink> standard_error(const StandardStreams& streams);

// The failure report of a run that could not get the memory to start, written without
// allocating.
void write_out_of_memory_report(const StandardStreams& streams);

// Whether standard output is a terminal.
bool output_is_terminal();

// Makes SIGPIPE and SIGXFSZ failed writes (EPIPE, EFBIG) instead of the process's end, and lets
// SIGINT, SIGTERM and SIGHUP only set the flag returned (to their StopSignal), which the run tests
// at its check points, and the stop event that every wait polls: a read or write that waits (a
// pipe, a FIFO), on any thread, is cut short by them, and so is the open of a FIFO.
const std::atomic<int>& catch_signals();

// Waits until `fd` has something to read (with `fd` -1, for nothing) or `timeout_ms`
// milliseconds have passed (without end, when negative); false when a stop signal came first.
bool wait_readable(int fd, int timeout_ms);

// Ends the process as the signal that `stop` (a StopSignal's number) stands for would have ended
// it, so that a shell or make sees the interruption; returns only if that signal cannot end it.
void end_as_interrupted(int stop);

}  // namespace skarvel
