#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "pages/page_table.h"
#include "platform/file_system.h"
#include "platform/io_status.h"
#include "script/line_reader.h"

namespace skarvel {

// Everything one run owns. Built by the driver on its stack; tests build as many as they like.
struct RunState {
  RunState(FileSystem& file_system, ByteSink& console_out, bool use_color)
      : fs(file_system), console(console_out, io, use_color), pages(io) {}

  IoStatus io;  // first, so that it outlives every file that reports into it
  FileSystem& fs;
  Console console;
  PageTable pages;
  SourceLine line;
  std::uint16_t line_number = 0;
  std::string fragment;  // what the current line writes, built anew for every line
  // The files being read, which no page may overwrite.
  std::optional<FileId> script_id;
  std::optional<FileId> include_id;
};

// Thrown at a check point that finds a file failure pending; ends the run with its number.
struct RunStopped {
  int error_number;
};

// A check point: the console's output is written out, and a pending failure stops the run.
inline void check_point(RunState& run) {
  run.console.flush();
  if (run.io.failed()) throw RunStopped{run.io.pending_io_error};
}

// Console output of the driver and the converter, each followed by a check point.
inline void say(RunState& run, std::string_view text) {
  run.console.write(text);
  check_point(run);
}

inline void say_line(RunState& run, std::string_view text) {
  run.console.write(text);
  run.console.line_end();
  check_point(run);
}

}  // namespace skarvel
