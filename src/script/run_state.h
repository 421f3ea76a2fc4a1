#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "io/file_system.h"
#include "io/io_status.h"
#include "pages/page_table.h"
#include "script/line_reader.h"
#include "script/values.h"

namespace skarvel {

// A file the run has read: the name that reached the file system, and its identity when it is a
// regular file.
struct InputFile {
  std::string name;
  std::optional<FileId> id;
  std::optional<FileId> pipe;  // of a pipe or a FIFO, which a page must not write to either
};

// Everything one run owns. Built by the driver on its stack; tests build as many as they like.
struct RunState {
  RunState(FileSystem& file_system, ByteSink& console_out, bool use_color,
           ByteSink* error_out = nullptr, const std::atomic<int>* stop_signal = nullptr)
      : fs(file_system),
        console(console_out, io, use_color, error_out, &location),
        pages(io),
        console_file(console_out.identity()),
        error_file(error_out != nullptr ? error_out->identity() : std::nullopt) {
    if (stop_signal != nullptr) io.stop_signal = stop_signal;
    io.location = &location;
  }

  IoStatus io;  // first, so that it outlives every file that reports into it
  RunLocation location;
  FileSystem& fs;
  Console console;
  PageTable pages;
  SourceLine line;
  std::string fragment;  // what the current line writes, built anew for every line
  ValueTable values;     // what v lines set
  // Every file the run has read, each once, in the order first read (the script, then the
  // include files): no page may overwrite one of them, and a dependency file lists them.
  std::vector<InputFile> inputs;
  // The include files looked for and not found, by the names that reached the file system, each
  // once: the watch loop waits for them to appear.
  std::vector<std::string> missing;
  // The regular file the console goes to, if it goes to one: no page may write there too.
  std::optional<FileId> console_file;
  // Likewise the regular file standard error goes to, where the error lines are written.
  std::optional<FileId> error_file;
  // How many bytes a page gathers before it writes them out (the converter's script, twice as
  // many); tests make it small to meet every way a write can fail.
  std::size_t write_buffer_size = default_write_buffer_size;
  // --quiet: the console shows only what needs attention (errors, failures, interruptions).
  bool quiet = false;
  // An input that is not a regular file (a FIFO, a device) is refused: the watch loop, which
  // must stay ready for saves and signals, never waits on one, nor reads one that never ends.
  bool regular_inputs_only = false;
};

// Adds the file `name` (as it reached the file system) to the run's inputs, unless it is there
// already: the same file by identity, or, for a file with none (a pipe, a device), by name.
inline void note_input(RunState& run, std::string_view name, const std::optional<FileId>& id,
                       const std::optional<FileId>& pipe = std::nullopt) {
  for (const InputFile& input : run.inputs) {
    if (id.has_value() ? input.id == id : !input.id.has_value() && input.name == name) return;
  }
  run.inputs.push_back({std::string(name), id, pipe});
}

// Thrown at a check point that finds a file failure pending or a signal that asks the run to
// stop; ends the run with the failure's number, or as interrupted by the signal.
struct RunStopped {
  int error_number;
  int signal_number = 0;
};

// A check point: the console's output is written out, and a pending failure or a signal stops
// the run by throwing RunStopped; the only way a run stops.
inline void check_point(RunState& run) {
  run.console.flush();
  if (run.io.failed() || run.io.signal() != 0) {
    throw RunStopped{run.io.pending_io_error, run.io.signal()};
  }
}

// Stops the run, through the failure report, at a file that starts with a UTF-16 byte order
// mark: read as bytes, every other byte of its text would reach the pages as a zero or garbage.
// A first read that fails stops it here too.
inline void refuse_utf16(RunState& run, TextInput& input, std::string_view name) {
  if (input.starts_with_utf16_mark()) {
    run.io.record(EILSEQ, "reading", name, "it is UTF-16; save it as UTF-8");
  }
  check_point(run);
}

// Stops the run, through the failure report, at the input `name` (as it reaches the file system
// `system`) when it exists but is no regular file and the run reads regular files only. The name
// is kept with the files looked for, so that the watch loop sees it become one.
inline void refuse_irregular_input(RunState& run, const std::string& system,
                                   std::string_view name) {
  // A folder is no file at all: the build says it is not found.
  if (!run.regular_inputs_only || run.fs.identity(system).has_value() ||
      !run.fs.stamp(system).has_value() || run.fs.is_folder(system)) {
    return;
  }
  if (std::find(run.missing.begin(), run.missing.end(), system) == run.missing.end()) {
    run.missing.push_back(system);
  }
  run.io.record(EINVAL, "opening", name, "it is no regular file, and --watch reads no other");
  check_point(run);
}

// Console output of the driver and the converter, each followed by a check point: they throw
// RunStopped, as check_point() does, when the run is to stop.
inline void say_or_stop(RunState& run, std::string_view text) {
  run.console.write(text);
  check_point(run);
}

inline void say_line_or_stop(RunState& run, std::string_view text) {
  run.console.write(text);
  run.console.line_end();
  check_point(run);
}

}  // namespace skarvel
