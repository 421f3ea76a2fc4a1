#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "io/file_system.h"

namespace skarvel {

// The console a run writes to, for the length of the run: it remembers the console's colours and
// mode, turns on virtual-terminal processing where Windows has it, and puts both back when it
// goes (at the end of every run, an interrupted one too). It takes the standard handles once, so
// it must be made before any file is opened: a handle that is missing then is a closed stream
// for good, never the file that is later given its number.
class WindowsConsole {
 public:
  WindowsConsole();
  ~WindowsConsole();
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  // Standard output and standard error as sinks whose "\n" becomes CR LF. On a console, text
  // goes through the wide API, so that UTF-8 names show as written, and the colour sequences
  // become text attributes where the console cannot take them itself.
  std::unique_ptr<ByteSink> standard_output();
  std::unique_ptr<ByteSink> standard_error();

  // Whether standard output is a console.
  bool on_console() const { return on_console_; }

 private:
  void* output_;  // standard output's handle, or null when it has none
  void* error_;   // standard error's, likewise
  bool on_console_ = false;
  std::uint32_t mode_ = 0;
  std::uint16_t attributes_ = 0;
  bool virtual_terminal_ = false;
};

// The sink WindowsConsole makes of `handle` (a HANDLE): with `colors_by_attribute`, on a console,
// the colour sequences become text attributes, the foreground of `original` standing for the
// default. A null handle is a closed stream, whose writes fail with EBADF.
std::unique_ptr<ByteSink> console_sink(void* handle, bool colors_by_attribute,
                                       std::uint16_t original);

// The failure report of a run that could not get the memory to start, written to standard output
// (or standard error, when that fails) without allocating.
void write_out_of_memory_report();

// `text` with every "\n" written as CR LF, as the console lines of Windows end.
std::string with_crlf(std::string_view text);

// Calls `text` with each stretch of `bytes` between the colour sequences ("\x1b[Nm") that the
// console writes, and `color` with the N of each sequence.
void split_colors(std::string_view bytes, const std::function<void(std::string_view)>& text,
                  const std::function<void(int)>& color);

// The console's text attribute for the colour sequence N: its foreground is the palette number
// of the sequence (30-37, 90-97), or that of `original` for the default foreground (39) or a
// reset (0); the background and the other bits stay those of `current`.
std::uint16_t attribute_for(int sgr, std::uint16_t current, std::uint16_t original);

}  // namespace skarvel
