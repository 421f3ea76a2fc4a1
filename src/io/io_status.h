#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace skarvel {

// A line's number in its file, and any count of lines: exact however long a file is.
using LineNumber = std::uint64_t;

// A script or include line: its file's name (empty for none) and its number.
struct LinePlace {
  std::string_view file;
  LineNumber number = 0;
};

// Where a run is, kept up to date by the read-and-interpret loop, so that a failure names the
// line it happened in. Each level that changes it (the script, an include file) puts it back with
// a LocationScope, on every path out.
struct RunLocation {
  std::string_view file;   // the file whose lines are read ("" when none is)
  LineNumber line = 0;     // its last line read
  bool in_line = false;    // whether that line is being carried out
  LinePlace include_line;  // between the lines of an include file: the i line that names it

  // The line a failure now happens in: the one being carried out, else the include line.
  LinePlace failure_place() const { return in_line ? LinePlace{file, line} : include_line; }
};

// Saves a RunLocation and puts it back when it goes.
class LocationScope {
 public:
  explicit LocationScope(RunLocation& location) : location_(location), saved_(location) {}
  ~LocationScope() { location_ = saved_; }
  LocationScope(const LocationScope&) = delete;
  LocationScope& operator=(const LocationScope&) = delete;

 private:
  RunLocation& location_;
  RunLocation saved_;
};

// The signals that ask a run to stop, by the numbers its report and its exit status (128 + N)
// give them, which are POSIX's; each platform maps its own events to these.
enum class StopSignal : int { Hangup = 1, Interrupt = 2, Terminate = 15 };

// "SIGHUP", "SIGINT" or "SIGTERM" for the number of a StopSignal; empty for any other number.
constexpr std::string_view stop_signal_name(int signal_number) {
  switch (static_cast<StopSignal>(signal_number)) {
    case StopSignal::Hangup:
      return "SIGHUP";
    case StopSignal::Interrupt:
      return "SIGINT";
    case StopSignal::Terminate:
      return "SIGTERM";
  }
  return {};
}

// The sticky file error of a run: the first failed file operation's error number. While it is
// set, reads see the end of the data and writes (console included) do nothing.
struct IoStatus {
  int pending_io_error = 0;
  // What the failure report adds in brackets: the operation and its file, the line being carried
  // out when it failed, and any reason of the program's own ("creating a.htm, line 3 of s.txt").
  std::string detail;
  // The line the failure happened in, when it happened in one (an empty file otherwise).
  std::string failed_file;
  LineNumber failed_line = 0;
  // The signal that asks the run to stop, when not 0. A run that reads a line with no end (a
  // device, a pipe) meets no check point until it ends, so each read looks at it too.
  const std::atomic<int>* stop_signal = &no_signal;
  static constexpr std::atomic<int> no_signal{0};
  // The run's location, read when a failure is recorded; none outside a run.
  const RunLocation* location = nullptr;

  bool failed() const { return pending_io_error != 0; }
  int signal() const { return stop_signal->load(std::memory_order_relaxed); }
  // Keeps the first failure: later ones are consequences of it. `operation` ("writing") and
  // `file` say what failed; with no operation, the report says nothing more than the error.
  void record(int error_number, std::string_view operation = {}, std::string_view file = {},
              std::string_view reason = {});
};

}  // namespace skarvel
