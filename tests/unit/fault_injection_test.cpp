// Every file operation of a representative build is made to fail in turn, once and for good.
// Whatever fails, the run must stop where the failure is checked (or go on where a failure is
// taken as an answer), say why, end with the failure's number, and lose no page byte it took.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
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
  r.fs.buffer_size = buffer_size;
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

  const std::string report = "Run-time error 5: Input/output error\n";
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
      if (failed == "console") {
        // Where the console cannot be written, standard error says why.
        EXPECT_EQ(o.errors, report);
        EXPECT_EQ(o.console.find("Run-time error"), std::string::npos);
      } else if (!persistent) {
        EXPECT_TRUE(ends_with(o.console, report)) << o.console;
        EXPECT_EQ(o.console.find("Run-time error"), o.console.size() - report.size())
            << "one report, at the end";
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
