#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "memory_file_system.h"

namespace skarvel::testing {

// The console's bytes with each colour change shown as a tag: "<LightRed>", "<Default>", ...
std::string color_tags(std::string_view console);

// One run of the whole program over an in-memory disk.
struct TestRun {
  MemoryFileSystem fs;
  StringSink console;
  StringSink errors;  // standard error
  int status = -1;
  std::size_t write_buffer_size = 128 * 1024;  // of the pages

  // Runs with these command-line words, colour on; returns the exit status.
  int run(std::vector<std::string> words, bool use_color = true);
  // Builds `script` (the bytes of script.txt).
  int build(std::string_view script, bool use_color = true);
  // The console with colour tags, from after the banner's closing empty line.
  std::string after_banner() const;
  // A file's bytes; fails the test when it does not exist.
  std::string file(const std::string& name) const;
};

// Joins lines, ending each with CR LF.
std::string crlf(std::initializer_list<std::string_view> lines);

}  // namespace skarvel::testing
