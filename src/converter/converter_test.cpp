#include "converter/converter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_run.h"

namespace skarvel {
namespace {

using testing::TestRun;

// Equal bytes; on a difference, only its place and a little context, since pages are large.
::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
    ++at;
  const std::size_t from = at < 20 ? 0 : at - 20;
  return ::testing::AssertionFailure()
         << "sizes " << expected.size() << " and " << actual.size() << ", first difference at "
         << at << ": expected ..." << ::testing::PrintToString(expected.substr(from, 40))
         << ", actual ..." << ::testing::PrintToString(actual.substr(from, 40));
}

// What follows the header of the script written for `html_name`.
std::string body_of(const std::string& script, const std::string& html_name) {
  const std::string end_of_header = "d1 " + html_name + "\r\n;\r\n";
  const std::size_t at = script.find(end_of_header);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no header in: " << script.substr(0, 600);
    return script;
  }
  return script.substr(at + end_of_header.size());
}

// The page a build of the converted script writes: every line ended by CR LF (a last line
// without one gets one), then the closing line.
std::string rebuilt_page(const std::string& html) {
  std::string out;
  std::size_t start = 0;
  while (start < html.size()) {
    std::size_t lf = html.find('\n', start);
    std::size_t end = lf == std::string::npos ? html.size() : lf;
    std::string_view line(html.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += line;
    out += "\r\n";
    start = end + 1;
  }
  return out + "</font>\r\n";
}

// Converts page.htm and builds the script again; the build writes page.htm anew.
void round_trip(TestRun& t, const std::string& html) {
  t.fs.files["page.htm"] = html;
  ASSERT_EQ(t.run({"page.htm", "/c"}), 0) << t.after_banner();
  t.console.bytes.clear();
  ASSERT_EQ(t.run({"page.txt"}), 0) << t.after_banner();
  EXPECT_TRUE(same_bytes(rebuilt_page(html), t.file("page.htm")));
}

// The last three bytes become "txt", whatever they are; three bytes or fewer give "txt" alone.
TEST(Converter, ScriptNameReplacesTheLastThreeBytes) {
  const struct {
    std::string_view html_name;
    std::string_view script_name;
  } cases[] = {
      {"index.htm", "index.txt"},
      {"INDEX.HTM", "INDEX.txt"},
      {"index.html", "index.htxt"},
      {"web/page.htm", "web/page.txt"},
      {"notes.txt", "notes.txt"},
      {"page", "ptxt"},
      {"abc", "txt"},
      {"ab", "txt"},
      {"", "txt"},
      {"a\xC3\xA9\xC3\xA9", "a\xC3txt"},  // bytes, not letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(script_name_for(c.html_name), c.script_name) << c.html_name;
  }
}

TEST(Converter, HandWrittenPagesRoundTrip) {
  const std::string pages[] = {
      // Mixed line ends, tabs, empty lines, bytes above 0x7F and no line end at the end.
      "<html>\r\n<head><title>T\xe9st</title></head>\n\n<body>\r\n\t<p>one</p>\n\r\n"
      "\t\t<p>two \xff</p>\r\n</body>\n</html>",
      // Lines that read like script commands stay raw source.
      "d2 other.htm\ni inc.txt\r\n; not a comment\n1 2 3\nS S\r\nh b\n",
      // Empty lines only, in both forms, and an empty line first.
      "\n\r\n\n",
      // No line at all: the build still writes the closing line to page 1.
      "",
  };
  for (const std::string& html : pages) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(::testing::Message()
                   << "chunk " << chunk << ", page: " << ::testing::PrintToString(html));
      TestRun t;
      t.fs.chunk = chunk;
      round_trip(t, html);
    }
  }
}

TEST(Converter, LargeGeneratedPageRoundTrips) {
  constexpr std::size_t line_count = 20000;
  std::string html;
  for (std::size_t i = 0; i < line_count; ++i) {
    if (i % 97 != 0) {
      html += "<p id=\"" + std::to_string(i) + "\">\t";
      // Some lines are longer than any fixed line buffer would hold.
      const std::size_t length = i % 4999 == 1 ? 9000 : i * 37 % 200;
      for (std::size_t k = 0; k < length; ++k)
        html += static_cast<char>(0x20 + (i + k) % 0xDF);
      html += "</p>";
    }
    if (i + 1 < line_count) html += i % 3 == 0 ? "\n" : "\r\n";
  }
  TestRun t;
  round_trip(t, html);
  const std::string console = t.after_banner();
  EXPECT_NE(console.find("\n20015 line(s) processed.\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\npage.htm - 20001 line(s)\n"), std::string::npos) << console;
}

TEST(Converter, LongLineIsConvertedWhole) {
  std::string line;
  for (std::size_t k = 0; k < 1024 * 1024; ++k)
    line += static_cast<char>('a' + k % 26);
  TestRun t;
  t.fs.chunk = 7;
  t.fs.files["big.htm"] = line + "\n" + line;
  ASSERT_EQ(t.run({"big.htm", "/c"}), 0) << t.after_banner();
  EXPECT_TRUE(same_bytes("S " + line + "\r\nS " + line, body_of(t.file("big.txt"), "big.htm")));
}

// Whichever file operation fails, the run never passes for a success, and the script holds no
// byte that a run without the failure would not have written there.
TEST(Converter, EveryFileFailureStopsTheRun) {
  const std::string html = "<p>\na\r\nb";
  TestRun clean;
  testing::FaultPlan counting;
  clean.fs.faults = &counting;
  clean.console.faults = &counting;
  clean.fs.files["p.htm"] = html;
  ASSERT_EQ(clean.run({"p.htm", "/c"}), 0);
  const std::string script = clean.file("p.txt");

  constexpr int eio = 5;
  int not_found = 0;
  for (long at = 1; at <= counting.operations; ++at) {
    SCOPED_TRACE(::testing::Message() << "failing operation " << at);
    TestRun t;
    testing::FaultPlan plan;
    plan.fail_at = at;
    plan.error_number = eio;
    t.fs.faults = &plan;
    t.console.faults = &plan;
    t.fs.files["p.htm"] = html;
    const int status = t.run({"p.htm", "/c"});
    ASSERT_EQ(plan.faults, 1);
    if (status == 10) {
      // Only the failed open of the page, which ends with the not-found line.
      ++not_found;
      EXPECT_NE(t.console.bytes.find("Input file p.htm not found"), std::string::npos);
      EXPECT_EQ(t.fs.files.count("p.txt"), 0u);
      continue;
    }
    EXPECT_EQ(status, eio);
    EXPECT_EQ(t.fs.files["p.htm"], html);
    EXPECT_EQ(t.console.bytes.find("successfully created"), std::string::npos);
    if (t.fs.files.count("p.txt") != 0) {
      EXPECT_EQ(script.compare(0, t.fs.files["p.txt"].size(), t.fs.files["p.txt"]), 0);
    }
  }
  EXPECT_EQ(not_found, 1);
}

}  // namespace
}  // namespace skarvel
