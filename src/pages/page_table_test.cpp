#include "pages/page_table.h"

#include <gtest/gtest.h>

#include "memory_file_system.h"

namespace skarvel {
namespace {

struct Pages {
  testing::MemoryFileSystem fs;
  IoStatus io;
  PageTable pages{io};

  void define(std::size_t page, const std::string& name) { pages.open_page(page, name, fs); }
  void select(std::initializer_list<std::size_t> targets) {
    std::uint16_t chosen = 0;
    for (std::size_t t : targets)
      chosen = static_cast<std::uint16_t>(chosen | 1U << t);
    pages.select_only(chosen);
  }
};

TEST(PageTable, WritesReachSelectedOpenPagesOnly) {
  Pages p;
  p.define(1, "a.htm");
  p.define(2, "b.htm");
  p.select({1, 3});  // 3 is selected but not open
  p.pages.write_to_targets("x\n");
  p.pages.write_line_to_targets("");
  p.pages.write_to_targets("");
  p.select({1, 2});
  p.pages.write_line_to_targets("\x01\xff");
  p.pages.close_pages();
  EXPECT_EQ(p.fs.files["a.htm"], "x\n\r\n\x01\xff\r\n");
  EXPECT_EQ(p.fs.files["b.htm"], "\x01\xff\r\n");
  EXPECT_EQ(p.pages[1].line_count, 2);
  EXPECT_EQ(p.pages[2].line_count, 1);
  EXPECT_EQ(p.pages[3].line_count, 0);
  EXPECT_TRUE(p.pages[1].is_defined) << "closing keeps the slots for the summary";
}

// The first 79 bytes of a name reach the file system; where it reads UTF-8 names as letters, a
// UTF-8 name reaches it without the letter that its 79th byte would split.
TEST(PageTable, OnlyTheFirst79BytesOfANameReachTheFileSystem) {
  const auto times = [](std::size_t count, std::string_view letter) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += letter;
    return text;
  };
  const struct {
    std::string name;
    std::string bytes;
    std::string letters;
  } cases[] = {
      {std::string(100, 'n'), std::string(79, 'n'), std::string(79, 'n')},
      {times(50, "\xC3\xBC"), times(39, "\xC3\xBC") + "\xC3", times(39, "\xC3\xBC")},
      {times(30, "\xE2\x82\xAC"), times(26, "\xE2\x82\xAC") + "\xE2", times(26, "\xE2\x82\xAC")},
      {std::string(100, '\xFC'), std::string(79, '\xFC'), std::string(79, '\xFC')},
  };
  for (const auto& c : cases) {
    for (bool utf8 : {false, true}) {
      Pages p;
      p.fs.utf8 = utf8;
      p.define(4, c.name);
      p.pages.close_pages();
      EXPECT_EQ(p.pages[4].file_name, c.name);
      ASSERT_EQ(p.fs.files.size(), 1u);
      EXPECT_EQ(p.fs.files.begin()->first, utf8 ? c.letters : c.bytes) << c.name;
      ASSERT_EQ(p.pages.written_files().size(), 1u);
      EXPECT_EQ(p.pages.written_files()[0].name, utf8 ? c.letters : c.bytes);
    }
  }
}

TEST(PageTable, SharedFileTakesBytesInTheOrderWrittenAndOutlivesARedefinition) {
  Pages p;
  p.define(1, "a.htm");
  p.select({1});
  p.pages.write_to_targets("1");
  p.define(2, "./a.htm");  // the same file: shared, not truncated
  p.select({1, 2});
  p.pages.write_to_targets("b");
  p.define(1, "c.htm");  // page 2 still writes to a.htm, so it stays open
  p.select({1, 2});
  p.pages.write_to_targets("2");
  p.pages.close_pages();
  EXPECT_EQ(p.fs.files["a.htm"], "1bb2");
  EXPECT_EQ(p.fs.files["c.htm"], "2");
}

TEST(PageTable, FailedCreationIsRecordedAndThePageStaysDefined) {
  Pages p;
  p.fs.folders.insert("dir");
  p.define(3, "dir");
  EXPECT_TRUE(p.pages[3].is_defined);
  EXPECT_NE(p.io.pending_io_error, 0);
  p.select({3});
  p.pages.write_line_to_targets("x");  // nowhere to go, but no crash
  EXPECT_EQ(p.pages[3].line_count, 1);
}

}  // namespace
}  // namespace skarvel

namespace skarvel {
namespace {

// Two runs of one invocation on one disk, sharing their claims.
struct TwoRuns {
  testing::MemoryFileSystem fs;
  testing::FaultPlan plan;
  PageClaims claims;
  IoStatus io_a;
  IoStatus io_b;
  PageTable a{io_a};
  PageTable b{io_b};
  TwoRuns() {
    fs.faults = &plan;
    plan.logging = true;
    a.share_files(claims, 0, "a.txt");
    b.share_files(claims, 1, "b.txt");
  }
};

// A page that another run has claimed is refused before anything of it is opened.
TEST(PageClaims, AClaimedPageIsNotEvenOpened) {
  TwoRuns r;
  r.a.open_page(1, "p.htm", r.fs);
  r.a.select_only(1U << 1);
  r.a.write_line_to_targets("x");
  r.a.close_pages();
  r.plan.log.clear();
  r.b.open_page(1, "p.htm", r.fs);
  EXPECT_EQ(r.io_b.pending_io_error, EAGAIN);
  EXPECT_NE(r.io_b.detail.find("the run of a.txt writes it"), std::string::npos) << r.io_b.detail;
  for (const std::string& operation : r.plan.log)
    EXPECT_FALSE(operation.ends_with(" p.htm")) << operation;
  EXPECT_EQ(r.fs.files["p.htm"], "x\r\n");
}

// A page another run creates and claims between this run's look and its open is refused once
// opened, and left as that run writes it.
TEST(PageClaims, APageClaimedAfterTheLookIsRefusedAfterTheOpen) {
  TwoRuns r;
  bool done = false;
  r.plan.before_each = [&] {
    // b's first operation on the disk is its open: its look at the name is none.
    if (done || r.plan.operations != 1) return;
    done = true;
    // Between b's look and its open, a creates the page and claims it.
    r.a.open_page(1, "p.htm", r.fs);
    r.a.select_only(1U << 1);
    r.a.write_line_to_targets("from a");
  };
  r.b.open_page(1, "p.htm", r.fs);
  ASSERT_TRUE(done);
  EXPECT_EQ(r.io_b.pending_io_error, EAGAIN);
  EXPECT_NE(r.io_b.detail.find("the run of a.txt writes it"), std::string::npos) << r.io_b.detail;
  r.a.close_pages();
  EXPECT_EQ(r.fs.files["p.htm"], "from a\r\n");
}

}  // namespace
}  // namespace skarvel
