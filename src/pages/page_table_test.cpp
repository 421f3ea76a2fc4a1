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
  EXPECT_TRUE(p.pages[1].is_open) << "closing keeps the slots for the summary";
}

TEST(PageTable, LineCountWrapsAfter65535) {
  Pages p;
  p.define(0, "a.htm");
  p.select({0});
  for (int i = 0; i < 65536; ++i)
    p.pages.write_line_to_targets("");
  EXPECT_EQ(p.pages[0].line_count, 0);
  p.pages.write_line_to_targets("");
  EXPECT_EQ(p.pages[0].line_count, 1);
}

TEST(PageTable, OnlyTheFirst79BytesOfANameReachTheFileSystem) {
  Pages p;
  const std::string name(100, 'n');
  p.define(4, name);
  p.pages.close_pages();
  EXPECT_EQ(p.pages[4].file_name, name);
  EXPECT_EQ(p.fs.files.count(std::string(79, 'n')), 1u);
  EXPECT_EQ(p.fs.files.count(name), 0u);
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
  EXPECT_TRUE(p.pages[3].is_open);
  EXPECT_NE(p.io.pending_io_error, 0);
  p.select({3});
  p.pages.write_line_to_targets("x");  // nowhere to go, but no crash
  EXPECT_EQ(p.pages[3].line_count, 1);
}

}  // namespace
}  // namespace skarvel
