// Every file operation of a representative build is made to fail in turn, once and for good.
// Whatever fails, the run must stop where the failure is checked (or go on where a failure is
// taken as an answer), say why, end with the failure's number, and lose no page byte it took.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_run.h"

namespace skarvel {
namespace {

using testing::crlf;
using testing::FaultPlan;
using testing::TestRun;

const std::string script = crlf({
    "d1 a.htm",
    "d2 b.htm",
    "S <html>",
    "h1 server/x.htm",
    "i menu.inc",
    "T2b bold",
    "S7 an error",
    "i missing.inc",
    "m12 webmaster",
    "L12 Write",
    "S </html>",
});
const std::string menu = crlf({"L1 Home", "S2 menu", "h1"});
const char* const pages[] = {"a.htm", "b.htm"};

using PageBytes = std::map<std::string, std::string>;

struct Outcome {
  int status = -1;
  std::string console;
  std::string errors;
  PageBytes pages;
  FaultPlan plan;
  // With unbuffered pages: how much each page had taken before each operation.
  std::vector<std::map<std::string, std::size_t>> taken_before;
};

Outcome build(long fail_at, bool persistent, std::size_t buffer_size = 128 * 1024) {
  Outcome out;
  out.plan.fail_at = fail_at;
  out.plan.error_number = EIO;
  out.plan.persistent = persistent;
  out.plan.logging = true;
  TestRun r;
  r.write_buffer_size = buffer_size;
  r.fs.files["script.txt"] = script;
  r.fs.files["menu.inc"] = menu;
  r.fs.faults = &out.plan;
  r.console.faults = &out.plan;
  out.plan.before_each = [&]() {
    std::map<std::string, std::size_t> sizes;
    for (const char* page : pages)
      sizes[page] = r.fs.files.count(page) ? r.fs.files[page].size() : 0;
    out.taken_before.push_back(sizes);
  };
  out.status = r.run({"script.txt"}, false);
  out.plan.before_each = nullptr;
  out.console = r.console.bytes;
  out.errors = r.errors.bytes;
  for (const char* page : pages) {
    if (r.fs.files.count(page) != 0) out.pages[page] = r.fs.files[page];
  }
  return out;
}

bool is_page_write(const std::string& operation) {
  return operation.rfind("write ", 0) == 0;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The failure report for the failed operation `failed` ("write a.htm", "console"): the error,
// then in brackets what failed, and the line being carried out when there is one.
std::regex report_for(const std::string& failed) {
  static const std::map<std::string, std::string> verbs = {
      {"open", "opening"},  {"read", "reading"},  {"create", "creating"},
      {"write", "writing"}, {"close", "closing"}, {"append", "reopening"}};
  std::string what = "writing standard output";
  if (failed != "console") {
    const std::size_t space = failed.find(' ');
    what = verbs.at(failed.substr(0, space)) + failed.substr(space);
  }
  return std::regex("Run-time error 5: Input/output error \\(" +
                    std::regex_replace(what, std::regex("[.]"), "\\.") +
                    "(, line [0-9]+ of (script|menu)\\.(txt|inc))?\\)\n");
}

TEST(FaultInjection, EveryFailingOperationOfABuild) {
  const Outcome clean = build(0, false);
  ASSERT_EQ(clean.status, 0);
  ASSERT_EQ(clean.plan.faults, 0);
  // Unbuffered, every byte a page takes reaches its file at once: what the files hold before an
  // operation is what the pages had taken by then. Apart from page writes, the operations are
  // the same as with buffers.
  const Outcome unbuffered = build(0, false, 0);
  std::vector<std::size_t> unbuffered_other_ops;
  for (std::size_t i = 0; i < unbuffered.plan.log.size(); ++i) {
    if (!is_page_write(unbuffered.plan.log[i])) unbuffered_other_ops.push_back(i);
  }
  ASSERT_EQ(unbuffered.pages, clean.pages);

  for (bool persistent : {false, true}) {
    long fault_points = 0;
    std::size_t other_ops_before = 0;  // operations before this one that are no page writes
    for (long at = 1;; ++at) {
      const Outcome o = build(at, persistent);
      if (o.plan.faults == 0) {
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.pages, clean.pages);
        break;
      }
      ++fault_points;
      const std::string& failed = o.plan.first_failed;
      SCOPED_TRACE(::testing::Message() << (persistent ? "persistent" : "one-shot")
                                        << " failure of operation " << at << ": " << failed);
      ASSERT_EQ(failed, clean.plan.log[static_cast<std::size_t>(at - 1)]);
      const bool page_write = is_page_write(failed);
      const std::size_t other_index = other_ops_before;
      if (!page_write) ++other_ops_before;

      if (failed == "open script.txt") {
        // The open's failure is the answer "not found", not a pending error.
        if (!persistent) {
          EXPECT_EQ(o.status, 10);
          EXPECT_TRUE(ends_with(o.console, "Input file script.txt not found :-((\n"));
        }
        EXPECT_TRUE(o.pages.empty());
        continue;
      }
      EXPECT_EQ(o.status, EIO);
      // Pages are written out before the summary: it never lists a page that did not get all
      // its bytes.
      if (o.console.find("Successfully created:") != std::string::npos) {
        EXPECT_EQ(o.pages, clean.pages);
      }
      const std::regex report = report_for(failed);
      if (failed == "console") {
        // Where the console cannot be written, standard error says why.
        EXPECT_TRUE(std::regex_match(o.errors, report)) << o.errors;
        EXPECT_EQ(o.console.find("Run-time error"), std::string::npos);
      } else if (!persistent) {
        const std::size_t report_at = o.console.find("Run-time error");
        ASSERT_NE(report_at, std::string::npos) << o.console;
        EXPECT_TRUE(std::regex_match(o.console.substr(report_at), report))
            << "one report, at the end, naming what failed: " << o.console.substr(report_at);
        EXPECT_EQ(o.errors, "");
      }
      for (const auto& [page, bytes] : o.pages) {
        const std::string& full = clean.pages.at(page);
        ASSERT_LE(bytes.size(), full.size()) << page;
        EXPECT_EQ(full.compare(0, bytes.size(), bytes), 0) << page << " holds other bytes";
        if (persistent || failed == "write " + page || failed == "create " + page) continue;
        // Nothing the page took before the failure is lost.
        const std::size_t taken =
            page_write ? full.size()
                       : unbuffered.taken_before[unbuffered_other_ops.at(other_index)].at(page);
        EXPECT_EQ(bytes.size(), taken) << page;
      }
    }
    EXPECT_GT(fault_points, 10);
    std::cout << (persistent ? "persistent" : "one-shot") << " failures: " << fault_points
              << " fault points\n";
  }
}

// What the report names for each kind of failure: the operation and its file, and the line
// being carried out (an include file's own, or the i line's while the include is opened, read
// between its lines or closed); none where no line is.
TEST(FaultInjection, ReportNamesTheFailedOperationAndTheLine) {
  const std::string long_line = crlf({"d1 a.htm", "S1 " + std::string(200000, 'x'), "S1 y"});
  const std::string redefined = crlf({"d1 a.htm", "S1 x", "d1 c.htm", "d2 a.htm"});
  struct Case {
    std::string script;
    std::size_t buffer_size;  // of the pages; 0 writes every fragment at once
    std::string op;           // the operation that fails, as the in-memory disk names it
    int nth;                  // which of the operations of that name
    std::string report;
  };
  const Case cases[] = {
      {script, 1 << 17, "read script.txt", 1, "(reading script.txt)"},
      {script, 1 << 17, "create b.htm", 1, "(creating b.htm, line 2 of script.txt)"},
      {script, 0, "write a.htm", 1, "(writing a.htm, line 3 of script.txt)"},
      {script, 1 << 17, "open menu.inc", 1, "(opening menu.inc, line 5 of script.txt)"},
      {script, 1 << 17, "read menu.inc", 1, "(reading menu.inc, line 5 of script.txt)"},
      {script, 0, "write b.htm", 3, "(writing b.htm, line 2 of menu.inc)"},
      {script, 1 << 17, "close menu.inc", 1, "(closing menu.inc, line 5 of script.txt)"},
      {script, 1 << 17, "open missing.inc", 1, "(opening missing.inc, line 8 of script.txt)"},
      {script, 1 << 17, "write a.htm", 1, "(writing a.htm)"},
      {script, 1 << 17, "close b.htm", 1, "(closing b.htm)"},
      {script, 1 << 17, "close script.txt", 1, "(closing script.txt)"},
      // The rest of a long line is read while the line is carried out.
      {long_line, 1 << 17, "read script.txt", 3, "(reading script.txt, line 2 of script.txt)"},
      {redefined, 1 << 17, "write a.htm", 1, "(writing a.htm, line 3 of script.txt)"},
      {redefined, 1 << 17, "append a.htm", 1, "(reopening a.htm, line 4 of script.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + std::to_string(c.nth));
    FaultPlan plan;
    plan.logging = true;
    for (bool clean : {true, false}) {
      TestRun r;
      r.write_buffer_size = c.buffer_size;
      r.fs.files["menu.inc"] = menu;
      r.fs.faults = &plan;
      r.build(c.script, false);
      if (clean) {
        // Where the operation stands among all of a clean run.
        int seen = 0;
        for (std::size_t i = 0; i < plan.log.size() && plan.fail_at == 0; ++i) {
          if (plan.log[i] == c.op && ++seen == c.nth) plan.fail_at = static_cast<long>(i) + 1;
        }
        ASSERT_NE(plan.fail_at, 0) << "no such operation";
        plan.error_number = EIO;
        plan.operations = 0;
        continue;
      }
      EXPECT_EQ(plan.first_failed, c.op);
      EXPECT_EQ(r.status, EIO);
      EXPECT_TRUE(
          ends_with(r.console.bytes, "\nRun-time error 5: Input/output error " + c.report + "\n"))
          << r.console.bytes;
    }
  }
}

// A page that another run is writing: the report says so after what failed.
TEST(FaultInjection, ReportOfAPageAnotherRunIsWriting) {
  TestRun r;
  r.fs.locked.insert("b.htm");
  EXPECT_EQ(r.build(crlf({"d1 a.htm", "S1 x", "d2 b.htm", "S2 never"})), EWOULDBLOCK);
  EXPECT_EQ(r.after_banner(),
            "Found input file: script.txt\n"
            "<Yellow>Creating HTML file: a.htm...\n<Default>"
            "Run-time error " +
                std::to_string(EWOULDBLOCK) + ": " + std::strerror(EWOULDBLOCK) +
                " (creating b.htm, line 3 of script.txt: another run is writing it)\n");
  EXPECT_EQ(r.file("a.htm"), "x\r\n");
}

// The summary comes after every page is written out: whatever operation fails, a run that says
// "Successfully created" has every page whole, and a page that failed is never listed.
TEST(FaultInjection, SummaryListsOnlyPagesWrittenOut) {
  const std::string good = crlf({"d1 a.htm", "d2 b.htm", "S <html>", "S1 one", "S2 two"});
  TestRun clean;
  ASSERT_EQ(clean.build(good, false), 0);
  for (bool persistent : {false, true}) {
    for (long at = 1;; ++at) {
      FaultPlan plan;
      plan.fail_at = at;
      plan.error_number = ENOSPC;
      plan.persistent = persistent;
      TestRun r;
      r.fs.faults = &plan;
      r.console.faults = &plan;
      r.build(good, false);
      if (plan.faults == 0) break;
      SCOPED_TRACE(::testing::Message()
                   << "failure of operation " << at << ": " << plan.first_failed);
      const bool listed = r.console.bytes.find("Successfully created:") != std::string::npos;
      const bool page_failed = plan.first_failed.find(".htm") != std::string::npos;
      EXPECT_FALSE(listed && page_failed);
      if (listed) {
        for (const char* page : pages)
          EXPECT_EQ(r.file(page), clean.file(page));
      }
    }
  }
}

}  // namespace
}  // namespace skarvel
