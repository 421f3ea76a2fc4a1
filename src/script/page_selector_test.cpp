#include "script/page_selector.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "memory_file_system.h"

namespace skarvel {
namespace {

// A page table with some pages defined, and the line the selector reads.
struct Selector {
  testing::MemoryFileSystem fs;
  testing::StringSink out;
  IoStatus io;
  Console console{out, io, false};
  PageTable pages{io};
  SourceLine line;

  explicit Selector(std::initializer_list<std::size_t> defined) {
    for (std::size_t page : defined)
      define(page);
  }
  void define(std::size_t page) { pages.open_page(page, "p" + std::to_string(page), fs); }
  // Selects for `text`, then writes "x" as a whole line to the pages selected and open.
  std::string select(const std::string& text) {
    line.storage = text;
    line.text = line.storage;
    select_targets(line, pages, console, 9);
    pages.write_line_to_targets("x");
    std::string selected;
    for (std::size_t k = 0; k < page_count; ++k) {
      if (pages[k].selected) selected += static_cast<char>('0' + k);
    }
    return selected;
  }
};

TEST(PageSelector, DigitsAfterTheLetterChooseThePages) {
  struct Case {
    std::string line;
    std::initializer_list<std::size_t> defined;
    std::string selected;
    std::size_t param_pos;
    int reports;
  };
  const Case cases[] = {
      {"t13 x", {1, 2, 3}, "13", 3, 0},
      {"t x", {0, 2}, "02", 1, 0},
      {"t x", {}, "", 1, 0},
      {"t5 x", {1}, "5", 2, 1},
      {"t55 x", {1}, "5", 3, 2},  // each digit is tested, and reported, on its own
      {"t0 x", {0, 1}, "0", 2, 0},
      {"t", {4}, "4", 1, 0},
      {"t12", {1, 2}, "12", 3, 0},  // the end of the line ends the digits
      {"t 5 x", {3, 5}, "35", 1, 0},
      {"\r\n3", {3, 7}, "37", 1, 0},  // a line that starts with CR LF has no digits
      {";3 note", {}, "3", 2, 1},     // a comment line selects and reports too
      {std::string("t1\0"
                   "2",
                   4),
       {1, 2},
       "1",
       2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    Selector s(c.defined);
    EXPECT_EQ(s.select(c.line), c.selected);
    EXPECT_EQ(s.line.param_pos, c.param_pos);
    EXPECT_EQ(s.console.error_count(), c.reports);
    s.console.flush();
    std::string expected;
    for (int i = 0; i < c.reports; ++i)
      expected += "ERROR! Line 9: Invalid output file number! You need determine it previously!\n";
    EXPECT_EQ(s.out.bytes, expected);
  }
}

// A line without digits may find its selection made by the line before: only as long as no page
// was defined since and no digits chose other pages.
TEST(PageSelector, TheSelectionThatStandsFollowsDefinitionsAndDigits) {
  Selector s({1});
  EXPECT_EQ(s.select("t x"), "1");
  s.define(2);
  EXPECT_EQ(s.select("t x"), "12") << "a page defined since joins";
  EXPECT_EQ(s.select("t2 x"), "2");
  EXPECT_EQ(s.select("t x"), "12") << "digits end the standing selection";
  s.define(1);  // redefining a page counts too
  s.define(3);
  EXPECT_EQ(s.select("S x"), "123");
  EXPECT_EQ(s.select("S x"), "123");
  s.pages.close_pages();
  // What reached each page shows that the writers saw the same selection as the flags.
  EXPECT_EQ(s.fs.files["p1"], "x\r\nx\r\nx\r\nx\r\nx\r\n");
  EXPECT_EQ(s.fs.files["p2"], "x\r\nx\r\nx\r\nx\r\nx\r\n");
  EXPECT_EQ(s.fs.files["p3"], "x\r\nx\r\n");
}

}  // namespace
}  // namespace skarvel
