#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace skarvel {

// A script or include line: its file's name (empty for none) and its number.
struct LinePlace {
  std::string_view file;
  std::uint16_t number = 0;
};

// The sticky file error of a run: the first failed file operation's error number. While it is
// set, reads see the end of the data and writes (console included) do nothing.
struct IoStatus {
  int pending_io_error = 0;
  // What the failure report adds in brackets: the operation and its file, the line being carried
  // out when it failed, and any reason of the program's own ("creating a.htm, line 3 of s.txt").
  std::string detail;
  // The signal that asks the run to stop, when not 0. A run that reads a line with no end (a
  // device, a pipe) meets no check point until it ends, so each read looks at it too.
  const std::atomic<int>* stop_signal = &no_signal;
  static constexpr std::atomic<int> no_signal{0};
  // Where the build is, kept up to date by the read-and-interpret loop so that a failure names
  // the line it happened in: the file whose lines are read, the counter of its lines, and
  // whether one of them is being carried out. Between the lines of an include file, the i line
  // that names it is being carried out. Per line, only `in_line` changes.
  std::string_view line_file;
  const std::uint16_t* line_number = nullptr;
  bool in_line = false;
  LinePlace include_line;

  bool failed() const { return pending_io_error != 0; }
  int signal() const { return stop_signal->load(std::memory_order_relaxed); }
  // Keeps the first failure: later ones are consequences of it. `operation` ("writing") and
  // `file` say what failed; with no operation, the report says nothing more than the error.
  void record(int error_number, std::string_view operation = {}, std::string_view file = {},
              std::string_view reason = {});
};

}  // namespace skarvel
