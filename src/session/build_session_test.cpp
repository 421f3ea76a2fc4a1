/*
 * Tests BuildSession against an in-memory file system, with string sinks standing in for the
 * console and standard error. Each test builds scripts through a Session fixture, then checks the
 * build status, each script's findings and the page files written. The cases cover three things:
 * page ownership kept across builds, the build's status picked by script order, and a program
 * fault confined to one run.
 */
#include "session/build_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/error_catalogue.h"
#include "io/error_text.h"
#include "test_run.h"

namespace skarvel {
namespace {

using testing::crlf;
using testing::MemoryFileSystem;
using testing::StringSink;

// Member order matters: setup refers to fs and both sinks, and session keeps setup by reference,
// so each must be declared before what uses it.
struct Session {
  MemoryFileSystem fs;
  StringSink console;
  StringSink errors;
  SessionSetup setup{.fs = fs, .console_out = console, .error_out = &errors};
  BuildSession session{setup};

  // Silent by default, so the result alone carries what happened; findings are always kept so
  // findings_of has text to search.
  BuildResult build(const std::vector<std::string>& scripts, bool silent = true) {
    BuildOptions options;
    options.silent = silent;
    options.keep_findings = true;
    return session.build(scripts, options);
  }
};

// One "file:line: text" line per finding, both for substring checks and for readable failure
// messages.
std::string findings_of(const ScriptResult& result) {
  std::string text;
  for (const Finding& finding : result.findings)
    text += finding.file + ":" + std::to_string(finding.line) + ": " + finding.text + "\n";
  return text;
}

// A script that takes a page another script of the session wrote is refused, in any later build
// too; a page its script no longer writes is free for another.
TEST(BuildSession, PagesStayTheirScriptsAcrossBuilds) {
  Session s;
  s.fs.files["a.txt"] = crlf({"d1 a.htm", "S1 from a"});
  s.fs.files["b.txt"] = crlf({"d1 b.htm", "S1 from b"});
  ASSERT_EQ(s.build({"a.txt", "b.txt"}).status, 0);

  // The session now knows two scripts, so this one-script build still goes through build_many and
  // meets the claims from the first build.
  s.fs.files["b.txt"] = crlf({"d1 a.htm", "S1 from b"});
  const BuildResult clash = s.build({"b.txt"});
  EXPECT_EQ(clash.status, EAGAIN);
  EXPECT_NE(findings_of(clash.scripts[0])
                .find("(creating a.htm, line 1 of b.txt: the run of a.txt writes it)"),
            std::string::npos)
      << findings_of(clash.scripts[0]);
  // The refused run leaves a.htm as a.txt wrote it.
  EXPECT_EQ(s.fs.files["a.htm"], crlf({"from a", "</font>"}));

  // Building a.txt again releases its claims; it now writes c.htm, so a.htm becomes free for
  // b.txt.
  s.fs.files["a.txt"] = crlf({"d1 c.htm", "S1 from a"});
  ASSERT_EQ(s.build({"a.txt"}).status, 0);
  const BuildResult moved = s.build({"b.txt"});
  EXPECT_EQ(moved.status, 0) << findings_of(moved.scripts[0]);
  EXPECT_EQ(s.fs.files["a.htm"], crlf({"from b", "</font>"}));
  EXPECT_EQ(moved.scripts[0].pages, std::vector<std::string>{"a.htm"});
}

// The build's status is the first failing script's, in the order named, whatever the others'.
TEST(BuildSession, StatusIsTheFirstFailingScripts) {
  struct Case {
    std::vector<std::string> scripts;
    int status;
  };
  // missing.txt gives an input problem, and errors.txt has findings that strict turns into
  // status_script_errors; the first non-zero status in the order named wins.
  const Case cases[] = {
      {{"ok.txt", "missing.txt", "errors.txt"}, status_input_problem},
      {{"ok.txt", "errors.txt", "missing.txt"}, status_script_errors},
      {{"errors.txt", "ok.txt"}, status_script_errors},
      {{"ok.txt", "ok2.txt"}, 0},
  };
  for (const Case& c : cases) {
    // A fresh session per case, so no claims carry over from an earlier case.
    Session s;
    s.fs.files["ok.txt"] = crlf({"d1 ok.htm", "S1 x"});
    s.fs.files["ok2.txt"] = crlf({"d1 ok2.htm", "S1 x"});
    s.fs.files["errors.txt"] = crlf({"d1 e.htm", "L1 text"});
    BuildOptions options;
    options.strict = true;
    options.silent = true;
    EXPECT_EQ(s.session.build(c.scripts, options).status, c.status)
        << ::testing::PrintToString(c.scripts);
  }
}

// A fault of the program in one run (an exception that is no file failure) fails that run with
// a report, and the others go on.
TEST(BuildSession, AFaultInOneRunFailsItAlone) {
  for (const std::vector<std::string>& scripts :
       {std::vector<std::string>{"bad.txt"}, std::vector<std::string>{"a.txt", "bad.txt"}}) {
    Session s;
    s.fs.files["a.txt"] = crlf({"d1 a.htm", "S1 a"});
    s.fs.files["bad.txt"] = crlf({"d1 bad.htm", "S1 b"});
    testing::FaultPlan faults;
    bool thrown = false;
    // Throws only once, on the first file-system call after bad.htm exists, so later calls, the
    // failure report's included, go through.
    faults.before_each = [&] {
      if (s.fs.files.count("bad.htm") != 0 && !std::exchange(thrown, true)) {
        throw std::logic_error("a fault of the program");
      }
    };
    s.fs.faults = &faults;
    // Not silent, so the report reaches console.bytes.
    const BuildResult result = s.build(scripts, false);
    s.fs.faults = nullptr;
    EXPECT_EQ(result.status, ENOTRECOVERABLE);
    EXPECT_EQ(result.scripts.back().status, ENOTRECOVERABLE);
    EXPECT_NE(s.console.bytes.find("Run-time error " + std::to_string(ENOTRECOVERABLE) + ": " +
                                   error_text(ENOTRECOVERABLE)),
              std::string::npos)
        << s.console.bytes;
    // Each run's exceptions are caught within that run, so a.txt still builds its page.
    if (scripts.size() == 2) {
      EXPECT_EQ(result.scripts[0].status, 0);
      EXPECT_EQ(s.fs.files["a.htm"], crlf({"a", "</font>"}));
    }
  }
}

}  // namespace
}  // namespace skarvel
