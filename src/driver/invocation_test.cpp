/*
 * Checks that read_invocation picks the mode and the file list for each command-line form, and
 * that each option word lands in its field. One table lists the forms, so a change to the order of
 * checks in read_invocation shows up as a changed mode in some row.
 */
#include "driver/invocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skarvel {
namespace {

// What each command line asks for, read in one place.
TEST(Invocation, ModeAndFilesOfEachForm) {
  // The files default to empty, so a row without them expects no files.
  struct Case {
    std::vector<std::string> words;
    Mode mode;
    std::vector<std::string> files = {};
  };
  // "/c" or "-c" alone is a script, because the convert form needs a name before "/c". "-c" then
  // "/c" converts, since with two words no name is checked for a switch; with three words it is
  // checked, so "a.htm -c /c" is Usage. Any build-only option, such as --strict, --out or --watch,
  // makes the final "/c" an out-of-place switch and so Usage.
  const Case cases[] = {
      {{}, Mode::NoInput},
      {{"--version"}, Mode::Version},
      {{"--help"}, Mode::Help},
      {{"--help", "a.txt"}, Mode::Usage},
      {{"./--help"}, Mode::Build, {"./--help"}},
      {{"a.txt"}, Mode::Build, {"a.txt"}},
      {{"/c"}, Mode::Build, {"/c"}},
      {{"-c"}, Mode::Build, {"-c"}},
      {{"a.txt", "b.txt", "c.txt"}, Mode::Build, {"a.txt", "b.txt", "c.txt"}},
      {{"a.htm", "/c"}, Mode::Convert, {"a.htm"}},
      {{"--quiet", "a.htm", "/c"}, Mode::Convert, {"a.htm"}},
      {{"a.htm", "b.htm", "/c"}, Mode::Convert, {"a.htm", "b.htm"}},
      {{"-c", "/c"}, Mode::Convert, {"-c"}},
      {{"a.htm", "-c", "/c"}, Mode::Usage},
      {{"a.htm", "/c", "b.htm", "/c"}, Mode::Usage},
      {{"--out=site", "a.htm", "/c"}, Mode::Usage},
      {{"--out=", "a.txt"}, Mode::Usage},
      {{"--out", "a.txt"}, Mode::Usage},
      // Only the convert mode's own option goes with it.
      {{"--strict", "a.htm", "/c"}, Mode::Usage},
      {{"a.htm", "/C"}, Mode::Usage},
      {{"a.txt", "-c"}, Mode::Usage},
      {{"a.txt", "--strict"}, Mode::Usage},
      {{"--bogus", "a.txt"}, Mode::Usage},
      {{"--strict"}, Mode::Usage},
      {{"--jobs=0", "a.txt"}, Mode::Usage},
      {{"--jobs=2x", "a.txt"}, Mode::Usage},
      {{"--depfile=", "a.txt"}, Mode::Usage},
      {{"--watch", "a.txt"}, Mode::Watch, {"a.txt"}},
      {{"--poll", "-c"}, Mode::Watch, {"-c"}},
      {{"--serve", "a.txt", "b.txt"}, Mode::Watch, {"a.txt", "b.txt"}},
      {{"--watch", "a.txt", "/c"}, Mode::Usage},
      {{"--serve=nonsense", "a.txt"}, Mode::Usage},
  };
  for (const Case& c : cases) {
    const Invocation invocation = read_invocation(c.words);
    EXPECT_EQ(invocation.mode, c.mode) << testing::PrintToString(c.words);
    // On Usage, files may be empty or partly filled depending on where reading stopped, so only
    // the mode is compared.
    if (c.mode != Mode::Usage) {
      EXPECT_EQ(invocation.files, c.files) << testing::PrintToString(c.words);
    }
  }
}

TEST(Invocation, OptionsBecomeFields) {
  const Invocation i =
      read_invocation({"--quiet", "--strict", "--error-format=gnu", "--no-warnings",
                       "--check-links", "--depfile=d.d", "--jobs=3", "--poll", "a.txt"});
  // --poll sets the Watch mode even though a plain script name follows.
  EXPECT_EQ(i.mode, Mode::Watch);
  EXPECT_TRUE(i.build.quiet);
  EXPECT_TRUE(i.build.strict);
  EXPECT_TRUE(i.build.error_lines);
  EXPECT_FALSE(i.build.warnings);
  EXPECT_TRUE(i.build.check_links);
  EXPECT_EQ(i.build.depfile, "d.d");
  EXPECT_EQ(i.jobs, 3u);
  EXPECT_TRUE(i.poll);
  EXPECT_FALSE(i.serve.has_value());

  EXPECT_EQ(read_invocation({"--out=build/site", "a.txt"}).build.out, "build/site");
  EXPECT_EQ(read_invocation({"a.txt"}).build.out, "");

  // The port comes from the digits after "--serve=". A word the serve parser rejects makes
  // take_option fail, and the mode becomes Usage.
  const Invocation served = read_invocation({"--serve=9000", "a.txt"});
  ASSERT_TRUE(served.serve.has_value());
  EXPECT_EQ(served.serve->port, 9000);
  // Without --jobs the field stays empty, and the runner fills in its processor count.
  EXPECT_FALSE(read_invocation({"a.txt"}).jobs.has_value());
  // A --quiet before a mistake still leaves out the banner of the usage lines.
  EXPECT_TRUE(read_invocation({"--quiet", "--bogus", "a.txt"}).build.quiet);
}

}  // namespace
}  // namespace skarvel
