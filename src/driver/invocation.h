#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "live/serve_address.h"
#include "session/build_session.h"

namespace skarvel {

// What a command line asks for.
enum class Mode {
  Version,  // --version alone: the version, nothing else
  Help,     // --help alone
  NoInput,  // no word at all
  Usage,    // a command line that fits no form
  Convert,  // one HTML file or more, and "/c"
  Build,    // one script or more
  Watch,    // --watch, --poll or --serve, and one script or more
};

// The command line, read once: the mode, how to build, and the files it names as typed.
struct Invocation {
  Mode mode = Mode::Usage;
  BuildOptions build;
  std::optional<std::size_t> jobs;  // --jobs=N; otherwise as many as the machine has processors
  bool poll = false;                // --poll
  std::optional<ServeAddress> serve;
  // The scripts, or the HTML files of the convert mode.
  std::vector<std::string> files;
  // Of a command line that fits no form: the line for standard error that says why, if any.
  std::string usage_problem;
};

// The words of the command line: the arguments split at every byte of 0x20 or below.
std::vector<std::string> command_words(int argc, const char* const* argv);

// Reads the command line `words`. Options come first; any other word that starts with "--" is a
// mistake, never a name (a script named so is written "./--name"), and of many names, a word
// that looks like a switch ("/C", "-c") is one too.
Invocation read_invocation(const std::vector<std::string>& words);

}  // namespace skarvel
