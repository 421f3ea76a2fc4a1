#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/finding.h"
#include "io/file_system.h"
#include "io/output_file.h"
#include "pages/page_claims.h"

namespace skarvel {

struct RunState;

// Calls job(i) for every i below `count`, at most `jobs` at once, in the order of i.
using JobRunner = std::function<void(std::size_t count, std::size_t jobs,
                                     const std::function<void(std::size_t)>& job)>;

// What the machine gives every build of a session.
struct SessionSetup {
  FileSystem& fs;
  ByteSink& console_out;
  // Takes the error lines and warnings, and the failure report when the console itself can no
  // longer be written.
  ByteSink* error_out = nullptr;
  bool use_color = false;
  // A non-zero value stops every run at its next check point.
  const std::atomic<int>* stop = nullptr;
  // How many bytes a page gathers before it is written out.
  std::size_t write_buffer_size = default_write_buffer_size;
  // Runs the builds of many scripts side by side; without it they run one after the other.
  JobRunner parallel = {};
};

// How the scripts of one build are built.
struct BuildOptions {
  bool strict = false;       // script errors and warnings end the run with status 1
  bool error_lines = false;  // script errors also as FILE:LINE: lines on standard error
  bool warnings = true;
  bool quiet = false;  // the console shows only what needs attention
  bool check_links = false;
  std::optional<std::string> depfile;
  std::size_t jobs = 1;  // builds at once
  // Nothing goes to the console or standard error: the result tells it all.
  bool silent = false;
  // The result lists every error and warning of each script.
  bool keep_findings = false;
  // Of the pages (CR LF when not given), or of the convert mode's script, whose last line then
  // keeps the HTML file's want of a line end.
  std::optional<OutputLineEnds> line_ends;
  bool closing_line = true;  // "</font>" at the end of the pages
  // --out: the folder the pages are written under, which is the site's top for the link check;
  // empty for where the program runs.
  std::string out;
  // An input that is not a regular file is refused (the watch loop's builds).
  bool regular_inputs_only = false;
  // Called before a run opens a page file, from that run's thread: the watch loop closes the
  // server's gate there, so that requests wait only while pages are written.
  std::function<void()> before_pages;
};

// What the build of one script read, wrote and found.
struct ScriptResult {
  std::string script;  // as named
  // The files read, by the names that reached the file system, each once, the script first.
  std::vector<std::string> inputs;
  std::vector<std::string> missing;  // the include files looked for and not found
  std::vector<std::string> pages;    // the page files written, by the names that reached the disk
  // Errors, warnings, and the run-time failure that stopped the build, in the order reported;
  // only where the options keep them.
  std::vector<Finding> findings;
  int status = 0;
};

// What one build did: each script's result in the order named, and the build's exit status (that
// of the first script, in that order, whose run did not end with 0, or of a failure after them).
struct BuildResult {
  std::vector<ScriptResult> scripts;
  int status = 0;
};

// Builds scripts, once or again and again (the watch loop), each as its own run, exactly as
// separate runs would, their console output whole and in the order named. The session keeps
// which script writes which page for as long as it lives: a page another script of the session
// wrote is refused, in a later build too.
class BuildSession {
 public:
  explicit BuildSession(const SessionSetup& setup) : setup_(setup) {}
  BuildSession(const BuildSession&) = delete;
  BuildSession& operator=(const BuildSession&) = delete;

  // Builds `scripts` (two or more side by side, up to options.jobs at once).
  BuildResult build(const std::vector<std::string>& scripts, const BuildOptions& options);

  const SessionSetup& setup() const { return setup_; }

 private:
  // The session's number of the `repeat`th run of the script `name` in one build, which it
  // takes when new.
  std::size_t script_id(const std::string& name, std::size_t repeat);
  std::vector<std::size_t> script_ids(const std::vector<std::string>& scripts);
  BuildResult build_one(const std::string& script, const BuildOptions& options);
  BuildResult build_many(const std::vector<std::string>& scripts,
                         const std::vector<std::size_t>& ids, const BuildOptions& options);

  const SessionSetup& setup_;
  PageClaims claims_;
  std::vector<std::string> known_;  // every script built so far, by its session number
};

// The lines that start a run's console: two empty ones, then the program's name and version.
void write_banner(RunState& run);

// Carries out `body`, a whole run in `state`, and returns its status; when the run stops (at a
// check point, a signal, or a fault of the program), the one line that says why is written, the
// pages are closed with what they took, and the status is the failure's. A file failure is also
// kept as a finding of `file` (the run's input) where findings are kept.
int run_whole(RunState& state, std::string_view file, const std::function<int()>& body);

// "Skarvel v.N", what --version says.
std::string_view version_text();

}  // namespace skarvel
