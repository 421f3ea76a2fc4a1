/*
 * Runs the whole program for tests over an in-memory disk. `run` hands the TestRun's disk, console
 * and error sinks and page buffer size to skarvel::run and keeps the exit status. `build` first
 * stores the script as script.txt. Console bytes are read back through `color_tags`, so
 * `after_banner` finds the banner's end in tagged text.
 */
#include "test_run.h"

#include <gtest/gtest.h>

#include "driver/run.h"

namespace skarvel::testing {

std::string color_tags(std::string_view console) {
  static const std::pair<std::string_view, std::string_view> names[] = {
      {"\x1b[32m", "<Green>"},  {"\x1b[92m", "<LightGreen>"}, {"\x1b[91m", "<LightRed>"},
      {"\x1b[93m", "<Yellow>"}, {"\x1b[97m", "<White>"},      {"\x1b[39m", "<Default>"}};
  std::string out;
  for (std::size_t i = 0; i < console.size();) {
    bool tagged = false;
    for (const auto& [sgr, tag] : names) {
      // Near the end, substr clamps to what is left, so a cut-off sequence such as a final
      // "\x1b[3" matches nothing and is copied as plain bytes.
      if (console.substr(i, sgr.size()) == sgr) {
        out += tag;
        i += sgr.size();
        tagged = true;
        break;
      }
    }
    // An escape sequence not in the table, such as "\x1b[0m", is copied byte by byte.
    if (!tagged) out += console[i++];
  }
  return out;
}

int TestRun::run(std::vector<std::string> words, bool use_color) {
  const RunSetup setup{.session = {.fs = fs,
                                   .console_out = console,
                                   .error_out = &errors,
                                   .use_color = use_color,
                                   .write_buffer_size = write_buffer_size}};
  status = skarvel::run(words, setup);
  return status;
}

int TestRun::build(std::string_view script, bool use_color) {
  fs.files["script.txt"] = std::string(script);
  return run({"script.txt"}, use_color);
}

std::string TestRun::after_banner() const {
  std::string all = color_tags(console.bytes);
  // The banner's end is sought in the tagged text: "programs." followed by a line holding only the
  // colour reset.
  const std::string_view end_of_banner = "programs.\n<Default>\n";
  std::size_t at = all.find(end_of_banner);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no banner in: " << all;
    return all;
  }
  return all.substr(at + end_of_banner.size());
}

std::string TestRun::file(const std::string& name) const {
  // `key` drops a leading "./", so "./a.htm" finds "a.htm".
  auto it = fs.files.find(MemoryFileSystem::key(name));
  if (it == fs.files.end()) {
    ADD_FAILURE() << "no file " << name;
    return {};
  }
  return it->second;
}

std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

}  // namespace skarvel::testing
