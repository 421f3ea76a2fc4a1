// Inputs far beyond what a hand-made site holds. Each must finish (the test runner bounds its
// time) with complete, exact output.

#include <gtest/gtest.h>

#include <string>

#include "test_run.h"

namespace skarvel {
namespace {

using testing::crlf;
using testing::TestRun;

std::string page_name(int page) {
  std::string name = "p";
  name += static_cast<char>('0' + page);
  return name + ".htm";
}

std::string repeated(std::string_view line, int times) {
  std::string out;
  out.reserve(line.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i)
    out += line;
  return out;
}

std::string tail(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

TEST(Pathological, HundredThousandLinesToTenPagesEach) {
  std::string script;
  for (int p = 0; p < 10; ++p)
    script += "d" + page_name(p).substr(1, 1) + " " + page_name(p) + "\r\n";
  script += repeated("S0123456789 line\r\n", 100000);
  TestRun r;
  ASSERT_EQ(r.build(script, false), 0);
  const std::string expected = repeated("line\r\n", 100000) + "</font>\r\n";
  for (int p = 0; p < 10; ++p)
    EXPECT_EQ(r.file(page_name(p)), expected);
  // Counted exactly: 100,010 script lines, 100,001 page lines.
  EXPECT_NE(r.console.bytes.find("\n100010 line(s) processed.\n"), std::string::npos);
  EXPECT_NE(r.console.bytes.find("p9.htm - 100001 line(s)\n"), std::string::npos);
}

TEST(Pathological, TenMegabyteLineInAScriptAndAnHtmlFile) {
  const std::string big(10 * 1024 * 1024, 'x');
  TestRun build;
  ASSERT_EQ(build.build(crlf({"d1 a.htm", "S1 " + big}), false), 0);
  // Compared as a truth value: a failure must not print ten megabytes.
  EXPECT_TRUE(build.file("a.htm") == big + "\r\n</font>\r\n");

  TestRun convert;
  convert.fs.files["p.htm"] = big;  // no line end at all
  ASSERT_EQ(convert.run({"p.htm", "/c"}, false), 0);
  EXPECT_TRUE(tail(convert.file("p.txt"), big.size() + 5) == ";\r\nS " + big);
}

TEST(Pathological, MillionLineIncludeFile) {
  TestRun r;
  r.fs.files["big.inc"] = repeated("s1 x\r\n", 1000000);
  ASSERT_EQ(r.build(crlf({"d1 a.htm", "i big.inc", "S1 end"}), false), 0);
  EXPECT_TRUE(r.file("a.htm") == std::string(1000000, 'x') + "end\r\n</font>\r\n");
  EXPECT_NE(r.console.bytes.find("\n3 line(s) processed.\n"), std::string::npos);
}

TEST(Pathological, ErrorOnEveryLineOfAnIncludeFile) {
  TestRun r;
  r.fs.files["bad.inc"] = repeated("h5\r\n", 70000);
  ASSERT_EQ(r.build(crlf({"d1 a.htm", "i bad.inc"}), false), 0);
  // Each line: page 5 undefined, no address; from the second on, the address before it unused.
  EXPECT_EQ(tail(r.console.bytes, 21), "\nFound errors: 209999");
  // Counted exactly past 65535, the last error names the include file's last line.
  EXPECT_NE(r.console.bytes.find("ERROR! Line 70000"), std::string::npos);
}

}  // namespace
}  // namespace skarvel
