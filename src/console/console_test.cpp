/*
 * Tests the Console over an in-memory sink: how it puts back the colour in force after a coloured
 * line, the exact text and count of error reports, output with colour off, silence after a
 * recorded file failure, where the failure report goes, the 255-byte message cut, and the colour
 * decision taken from environment variables. Screen turns colour changes into tags such as
 * <LightRed> so that each expected text can be compared literally.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "console/error_catalogue.h"
#include "memory_file_system.h"
#include "test_run.h"

namespace skarvel {
namespace {

// out and io are declared before console, so they are built first; the console is made with colour
// on (true) and refers to both.
struct Screen {
  testing::StringSink out;
  IoStatus io;
  Console console{out, io, true};

  std::string text() {
    // Flushes first, so that everything the console has written has reached out.bytes before it is
    // read.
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
  // write_colored_line switches to Green for its line and back to LightGreen afterwards; once
  // color::start is set, the colour it returns to is Default.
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
  // All three reports are counted, the NoInputFile report included.
  EXPECT_EQ(s.console.error_count(), 3);
}

TEST(Console, WithoutColourNoEscapeByteIsWritten) {
  testing::StringSink out;
  IoStatus io;
  // false turns colour off, so setting LightRed below must write no escape byte.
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
  // Recording error 28 leaves a file failure pending: from here on nothing more is written, but
  // the report is still counted.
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
  // The failure report starts a new line after the unfinished "Found errors: 1", and it does so
  // after the colour has gone back to Default.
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
  // 128 two-byte letters make 256 bytes; a cut at 255 would split the last letter, so the cut
  // falls at 254.
  EXPECT_EQ(cut_message(letters), letters.substr(0, 254));
  // Not UTF-8 as a whole (a byte of Windows-1252 after them): cut by bytes.
  letters += "\xE4";
  // The trailing 0xE4 makes the whole string invalid UTF-8, so the cut falls at exactly 255 bytes.
  EXPECT_EQ(cut_message(letters), letters.substr(0, 255));
}

// The decision both systems take from their facts: the variables' values and whether the
// console is a terminal.
TEST(Console, ColorIsWantedByTheVariablesOrATerminal) {
  // These are static so that the lambda, which captures nothing, can still read them.
  static const char* no_color;
  static const char* force_color;
  static const char* clicolor_force;
  const VariableLookup lookup = [](const char* name) -> const char* {
    const std::string_view n(name);
    // Any name other than the first two gets the CLICOLOR_FORCE value.
    return n == "NO_COLOR" ? no_color : n == "FORCE_COLOR" ? force_color : clicolor_force;
  };
  const struct {
    const char* no_color;
    const char* force_color;
    const char* clicolor_force;
    bool on_file;
    bool on_terminal;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, true}, {nullptr, "1", nullptr, true, true},
      {nullptr, "0", nullptr, false, true},     {nullptr, "", nullptr, false, true},
      {nullptr, nullptr, "1", true, true},      {"1", "1", "1", false, false},
      {"", "1", nullptr, true, true},           {"1", nullptr, nullptr, false, false},
  };
  // The rows show the rules: FORCE_COLOR or CLICOLOR_FORCE set to "1" turns colour on even for a
  // file, while "0" or "" does not; a non-empty NO_COLOR turns it off even on a terminal and beats
  // both; an empty NO_COLOR counts as unset.
  for (const auto& c : cases) {
    no_color = c.no_color;
    force_color = c.force_color;
    clicolor_force = c.clicolor_force;
    // Each failure is labelled with the row's three values, "-" standing for an unset variable.
    SCOPED_TRACE(::testing::Message()
                 << (c.no_color ? c.no_color : "-") << " " << (c.force_color ? c.force_color : "-")
                 << " " << (c.clicolor_force ? c.clicolor_force : "-"));
    EXPECT_EQ(color_wanted(lookup, false), c.on_file);
    EXPECT_EQ(color_wanted(lookup, true), c.on_terminal);
  }
}

}  // namespace
}  // namespace skarvel
