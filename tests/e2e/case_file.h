// A case file read into its cases; the format is described in e2e_runner.cpp.
#pragma once

#include <sys/resource.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct Case {
  std::string title;
  int line = 0;
  std::vector<std::string> args;
  // While the case is read: its args: lines, each a run of its own.
  std::vector<std::vector<std::string>> arg_lines;
  // While the case is read: what each args: line's run says on standard error, where a says:
  // line gave it.
  std::vector<std::optional<std::string>> arg_says;
  std::map<std::string, std::string> env;
  std::set<std::string> unset;
  std::vector<std::pair<int, rlim_t>> limits;
  std::string needs_posix;  // what POSIX facility the case needs, when it needs one

  // Made in the case's folder before the run.
  std::vector<std::string> folders;
  std::map<std::string, std::string> files;
  std::vector<std::pair<std::string, std::string>> links;  // name, target
  std::vector<std::pair<std::string, std::uintmax_t>> sparse;
  std::vector<std::pair<std::string, std::string>> hard_links;  // name, file
  std::optional<std::string> fifo;
  bool fifo_unopened = false;
  std::string feed;
  std::optional<std::string> lock;

  // The standard streams of the run.
  bool stdin_closed = false;
  bool stdout_closed = false;
  bool stderr_closed = false;
  std::optional<std::string> stdout_file;
  std::optional<std::string> stderr_file;
  std::optional<std::string> close_after;
  std::optional<std::string> stall_after;

  int signal_number = 0;
  int signal_delay_ms = 0;
  std::string signal_after;

  // What the run must leave.
  std::map<std::string, std::string> expect;
  std::set<std::string> absent;
  std::optional<std::string> stdout_text;
  std::string stderr_text;
  std::optional<int> status;
  bool by_signal = false;  // the status is the number of the signal that ended the run
};

// Trouble of the runner's own, not of a case file: the runner stops there.
[[noreturn]] void fail_runner(const std::string& message);

// A place in a case file. Whatever is wrong with a case file is reported with the place that
// says it, never as an exception, and stops the runner.
struct Where {
  std::string path;
  int line = 0;

  [[noreturn]] void fail(const std::string& what) const;
  // `text` as a whole number of type T, written in `base`; anything else is an error.
  template <class T>
  T number(const std::string& text, const std::string& what, int base = 10) const {
    T value{};
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end) fail("bad " + what + " " + text);
    return value;
  }
  // The words of `text`, which must be `count` (0, 1 or 2) of them.
  std::vector<std::string> words(const std::string& text, std::size_t count,
                                 const std::string& what) const;
  // A name for a file or folder of the case, which must stay inside the case's folder.
  std::string inside_name(const std::string& name) const;
};

std::vector<Case> read_case_file(const std::string& path);

}  // namespace e2e
