#include "console/console.h"

#include <gtest/gtest.h>

#include "console/error_catalogue.h"
#include "memory_file_system.h"
#include "test_run.h"

namespace skarvel {
namespace {

struct Screen {
  testing::StringSink out;
  IoStatus io;
  Console console{out, io, true};

  std::string text() {
    console.flush();
    return testing::color_tags(out.bytes);
  }
};

TEST(Console, ColouredOutputPutsBackTheColourInForce) {
  Screen s;
  s.console.set_text_color(color::light_green);
  s.console.write("outer");
  s.console.write_colored_line("inner", color::green);
  s.console.write("again");
  s.console.set_text_color(color::start);
  s.console.write_colored_line("plain", color::yellow);
  EXPECT_EQ(s.text(),
            "<LightGreen>outer<Green>inner\n<LightGreen>again<Default><Yellow>plain\n<Default>");
  EXPECT_EQ(s.console.text_attribute(), color::start);
}

TEST(Console, ReportsAreExactAndCounted) {
  Screen s;
  report_error(s.console, ErrorCode::ParameterMissing, 7);
  report_error(s.console, ErrorCode::NoOutputFiles, 0);
  s.console.line_end();
  report_error(s.console, ErrorCode::NoInputFile, 0);
  EXPECT_EQ(s.text(),
            "<LightRed>ERROR! Line 7: Command found, but parameter missing!\n<Default>"
            "<LightRed>Output filename(s) not specified !!!\n<Default>"
            "<LightRed>ERROR! Line 0<Default>\n"
            "<LightRed>Input file not specified :-(( See readme.txt\n<Default>\n"
            "Usage: SKARVEL filename [/c]\n"
            "        /c: Convert HTML file to Text file\n");
  EXPECT_EQ(s.console.error_count(), 3);
}

TEST(Console, WithoutColourNoEscapeByteIsWritten) {
  testing::StringSink out;
  IoStatus io;
  Console console(out, io, false);
  console.set_text_color(color::light_red);
  report_error(console, ErrorCode::UndefinedOutputFile, 3);
  console.flush();
  EXPECT_EQ(out.bytes,
            "ERROR! Line 3: Invalid output file number! You need determine it previously!\n");
}

TEST(Console, PendingFailureDropsOutputButReportsStillCount) {
  Screen s;
  s.console.write("before ");
  s.io.record(28);
  report_error(s.console, ErrorCode::ParameterMissing, 1);
  s.console.write("after");
  EXPECT_EQ(s.text(), "before ");
  EXPECT_EQ(s.console.error_count(), 1);
}

TEST(Console, FailureReportStandsOnALineOfItsOwn) {
  Screen s;
  s.console.set_text_color(color::light_red);
  s.console.write("Found errors: 1");
  s.io.record(28);
  s.console.write_failure_report(28);
  EXPECT_EQ(s.text(),
            "<LightRed>Found errors: 1\n<Default>Run-time error 28: No space left on device\n");
}

TEST(Console, MessagesAreCutAfter255BytesNeverInsideALetter) {
  const std::string long_text(300, 'x');
  EXPECT_EQ(cut_message(long_text).size(), 255u);
  EXPECT_EQ(cut_message("short"), "short");
  // Two-byte letters: the 255th byte is the first of the 128th letter.
  std::string letters;
  for (int i = 0; i < 128; ++i)
    letters += "\xC3\xA4";
  EXPECT_EQ(cut_message(letters), letters.substr(0, 254));
  // Not UTF-8 as a whole (a byte of Windows-1252 after them): cut by bytes.
  letters += "\xE4";
  EXPECT_EQ(cut_message(letters), letters.substr(0, 255));
}

}  // namespace
}  // namespace skarvel
