#include "script/include_file.h"

#include <gtest/gtest.h>

#include <string>

#include "memory_file_system.h"
#include "test_run.h"

namespace skarvel {
namespace {

using testing::crlf;
using testing::TestRun;

// Line ends split across reads, a lone CR, a consumed empty line, and a 0x1A inside a line of
// the included file, which ends that file only.
TEST(IncludeFile, SameBuildWhateverTheReadSize) {
  const std::string script = "d1 a.htm\r\nS1 m1\r\n\r\ni inc.txt\rS1 m2\r\nS17 m3\r\n";
  const std::string include = "S1 i1\r\n\r\nT1b i2\rS15 i3\x1a tail\r\nS1 never\r\n";
  const std::string page = "m1\r\ni1\r\n<b>i2</b>\r\ni3\r\nm2\r\nm3\r\n</font>\r\n";
  const std::string undefined = ": Invalid output file number! You need determine it previously!";
  const std::string console =
      "Found input file: script.txt\n"
      "<Yellow>Creating HTML file: a.htm...\n<Default>"
      "Adding include file: inc.txt...\n"
      "<LightRed>ERROR! Line 4 of inc.txt" +
      undefined +
      "\n<Default>"
      "<LightRed>ERROR! Line 6" +
      undefined +
      "\n<Default>"
      "\n6 line(s) processed.\n"
      "\n<LightRed>Found errors: 2<Default>";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
    SCOPED_TRACE(::testing::Message() << "chunk " << chunk);
    TestRun run;
    run.fs.chunk = chunk;
    run.fs.files["inc.txt"] = include;
    EXPECT_EQ(run.build(script), 0);
    EXPECT_EQ(run.file("a.htm"), page);
    EXPECT_EQ(run.after_banner(), console);
  }
}

// The first line that holds a line end of the other kind is warned of once, with its count and
// the first line end's kind, however the reads cut the file: a CR LF split between two reads, or
// a first line end that is an empty line's, decides the same.
TEST(IncludeFile, LineEndsOfTheOtherKindWarnedOnceWhateverTheReadSize) {
  const std::string tail = "; save the file with one kind of line end\n";
  const std::pair<std::string, std::string> cases[] = {
      {"d1 a.htm\r\nS1 x\ny\nz\r\nS1 q\nr\r\n",
       "script.txt:2: warning: this line holds 2 line ends of another kind (LF): the file's first "
       "line ends in CR LF" +
           tail},
      {"d1 a.htm\rS1 x\ny\r",
       "script.txt:2: warning: this line holds 1 line end of another kind (LF): the file's first "
       "line ends in CR" +
           tail},
      {"d1 a.htm\nS1 x\r\nS1 y\rz\r\rq\nS1 w\rv\n",
       "script.txt:3: warning: this line holds 3 line ends of another kind (CR): the file's first "
       "line ends in LF" +
           tail},
      {"\r\nd1 a.htm\nS1 x\ny\r\n",
       "script.txt:2: warning: this line holds 2 line ends of another kind (LF): the file's first "
       "line ends in CR LF" +
           tail},
      {"d1 a.htm\r\nS1 x\r\n", ""},
  };
  for (const auto& [script, warning] : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(::testing::Message() << script << " chunk " << chunk);
      TestRun run;
      run.fs.chunk = chunk;
      EXPECT_EQ(run.build(script), 0);
      EXPECT_EQ(run.errors.bytes, warning);
    }
  }
}

// The script and each include file keep the line ends their own first line end chose, and each
// may start with a byte order mark.
TEST(IncludeFile, EachFileIsReadWithItsOwnLineEnds) {
  struct Case {
    std::string script;
    std::string include;
    std::string page;
    std::string count;  // the script's lines, empty ones counted
  };
  const Case cases[] = {
      {"d1 a.htm\r\ni inc.txt\r\nS1 m\nx\r\n", "\xEF\xBB\xBFS1 one\nS1 t\rwo\r\n\nS1 three",
       "one\r\nt\rwo\r\nthree\r\nm\nx\r\n</font>\r\n", "3"},
      {"\xEF\xBB\xBF\n\nd1 a.htm\ni inc.txt\r\nS1 m\rx\n", "S1 pq\r\nS1 r\ns\r\rS1 t",
       "pq\r\nr\ns\r\nt\r\nm\rx\r\n</font>\r\n", "5"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(::testing::Message() << "chunk " << chunk);
      TestRun run;
      run.fs.chunk = chunk;
      run.fs.files["inc.txt"] = c.include;
      EXPECT_EQ(run.build(c.script), 0);
      EXPECT_EQ(run.file("a.htm"), c.page);
      EXPECT_EQ(run.after_banner(),
                "Found input file: script.txt\n"
                "<Yellow>Creating HTML file: a.htm...\n<Default>"
                "Adding include file: inc.txt...\n"
                "\n" +
                    c.count +
                    " line(s) processed.\n"
                    "\nSuccessfully created:\na.htm - 5 line(s)\n");
    }
  }
}

TEST(IncludeFile, LongLinesAreHandledWhole) {
  std::string big;
  for (std::size_t i = 0; i < 100000; ++i)
    big += static_cast<char>(i % 7 == 0 ? 0x80 + i % 0x7F : 'a' + i % 26);
  TestRun run;
  run.fs.chunk = 4093;
  run.fs.files["big.inc"] = crlf({"H1b " + big, "L1 x", "t1b " + big, "T1 next"});
  EXPECT_EQ(run.build(crlf({"d1 a.htm", "i big.inc", "S1 after"})), 0);
  EXPECT_EQ(run.file("a.htm"), "<a href=\"http://" + big + "\" target=\"_blank\">\r\nx</a>\r\n<b>" +
                                   big + "</b>next\r\nafter\r\n</font>\r\n");
  EXPECT_EQ(run.after_banner(),
            "Found input file: script.txt\n"
            "<Yellow>Creating HTML file: a.htm...\n<Default>"
            "Adding include file: big.inc...\n"
            "\n3 line(s) processed.\n"
            "\nSuccessfully created:\na.htm - 5 line(s)\n");
}

// A failure inside an include file names its line there, and once the stop has passed back
// through the include, the run's location is the script's i line again.
TEST(IncludeFile, StopInsideAnIncludeNamesItsLineAndPutsTheLocationBack) {
  testing::MemoryFileSystem fs;
  testing::StringSink out;
  fs.files["s.txt"] = crlf({"d1 a.htm", "S1 x", "i inc.txt", "S1 never"});
  fs.files["inc.txt"] = crlf({"S1 one", "d2 b.htm", "S2 never"});
  fs.locked.insert("b.htm");
  RunState run(fs, out, false);
  TextInput script(fs.open_for_reading("s.txt").file, run.io, "s.txt");
  run.location = {"s.txt", 0, false, {}};
  EXPECT_THROW(interpret_file(run, script, "s.txt", true), RunStopped);
  EXPECT_EQ(run.io.detail, "creating b.htm, line 2 of inc.txt: another run is writing it");
  EXPECT_EQ(run.location.file, "s.txt");
  EXPECT_EQ(run.location.line, 3);
  EXPECT_TRUE(run.location.in_line);
  EXPECT_TRUE(run.location.include_line.file.empty());
}

}  // namespace
}  // namespace skarvel
