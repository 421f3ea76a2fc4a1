#include "io/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "memory_file_system.h"

namespace skarvel {
namespace {

TEST(CutText, ByBytesOrBeforeTheLetterACutWouldSplit) {
  const struct {
    std::string_view text;
    std::size_t limit;
    std::string_view bytes;
    std::string_view letters;
  } cases[] = {
      {"abcdef", 4, "abcd", "abcd"},
      {"abc", 4, "abc", "abc"},
      {"a\xC3\xBC\xC3\xBC", 4, "a\xC3\xBC\xC3", "a\xC3\xBC"},
      {"a\xC3\xBC\xC3\xBC", 3, "a\xC3\xBC", "a\xC3\xBC"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 2, "\xE2\x82", ""},
      {"\xF0\x9F\x98\x80x", 3, "\xF0\x9F\x98", ""},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Not UTF-8 as a whole (a byte of Windows-1252 at the end): cut by bytes.
      {"\xC3\xBC\xC3\xBC\xE9", 3, "\xC3\xBC\xC3", "\xC3\xBC\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_text(c.text, c.limit, false), c.bytes) << c.text << " " << c.limit;
    EXPECT_EQ(cut_text(c.text, c.limit, true), c.letters) << c.text << " " << c.limit;
  }
}

// Whether the text after a two-byte letter is UTF-8 decides whether a cut inside that letter
// goes back to its start.
TEST(CutText, OnlyValidUtf8IsCutBetweenLetters) {
  const struct {
    std::string_view after;
    bool utf8;
  } cases[] = {
      {"\xE0\xA0\x80", true},       // U+0800, the first three-byte letter
      {"\xED\x9F\xBF", true},       // U+D7FF, the last before the surrogates
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // an overlong '/'
      {"\xE0\x9F\xBF", false},      // an overlong U+07FF
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xBC", false},  // a continuation byte alone
      {"\xC3", false},  // a letter cut short at the end
      {"\xE2\x82", false},
      {"\xE2\x82x", false},
  };
  for (const auto& c : cases) {
    const std::string text = "\xC3\xBC" + std::string(c.after);
    EXPECT_EQ(cut_text(text, 1, true), c.utf8 ? "" : "\xC3") << c.after;
  }
}

// A page name under --out is judged by its spelling: the system's separators and its absolute
// names.
TEST(FolderNames, StaysInsideBySpelling) {
  struct Case {
    const char* name;
    bool posix;
    bool windows;
  };
  const Case cases[] = {
      {"a.htm", true, true},
      {"blog/2026/post.htm", true, true},
      {"./a.htm", true, true},
      {"a/../b.htm", true, true},
      {"a/./../b/../c.htm", true, true},
      {"a//b.htm", true, true},
      {"..", false, false},
      {"../a.htm", false, false},
      {"a/../../b.htm", false, false},
      {"./../a.htm", false, false},
      {"/etc/a.htm", false, false},
      {"", false, false},
      // A backslash and a drive are names' bytes to POSIX.
      {"..\\a.htm", true, false},
      {"a\\..\\..\\b.htm", true, false},
      {"\\\\server\\a.htm", true, false},
      {"\\a.htm", true, false},
      {"C:a.htm", true, false},
      {"C:\\a.htm", true, false},
      {"blog\\post.htm", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stays_inside(c.name, false), c.posix) << c.name;
    EXPECT_EQ(stays_inside(c.name, true), c.windows) << c.name;
  }
}

TEST(FolderNames, NameInsideAFolderHasOneSeparator) {
  EXPECT_EQ(name_inside("site", "a.htm"), "site/a.htm");
  EXPECT_EQ(name_inside("site/", "a.htm"), "site/a.htm");
  EXPECT_EQ(name_inside("/", "a.htm"), "/a.htm");
  EXPECT_EQ(name_inside("site", ""), "site/");
}

// Only the folders that are missing are made, from the top down; "." and ".." are there once
// their folder is, and a file in the way stops it with the folder's name.
TEST(FolderNames, FoldersOnTheWayAreMadeTopDown) {
  struct Case {
    const char* file;
    bool windows;
    std::vector<std::string> made;  // the operations, in order
    int status = 0;
    std::string failed = {};
  };
  const Case cases[] = {
      {"a.htm", false, {}},
      {"site/a.htm", false, {}},
      {"site/blog/2026/a.htm", false, {"mkdir site/blog", "mkdir site/blog/2026"}},
      {"new/x/a.htm", false, {"mkdir new", "mkdir new/x"}},
      {"site//blog//a.htm", false, {"mkdir site//blog"}},
      {"site/./x/../y/a.htm", false, {"mkdir site/./x", "mkdir site/./x/../y"}},
      {"site/old/../a.htm", false, {}},
      {"/abs/a.htm", false, {"mkdir /abs"}},
      {"site/file/a.htm", false, {"mkdir site/file"}, EEXIST, "site/file"},
      // Windows separates with either, and a drive is the top of its disk.
      {"site\\blog\\a.htm", true, {"mkdir site\\blog"}},
      {"C:\\top\\a.htm", true, {"mkdir C:\\top"}},
      {"site\\blog\\a.htm", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::MemoryFileSystem fs;
    fs.folders_needed = true;
    fs.windows = c.windows;
    fs.folders = {"site", "site/old", "C:"};
    fs.files["site/file"] = "x";
    testing::FaultPlan log;
    log.logging = true;
    fs.faults = &log;
    std::string failed;
    EXPECT_EQ(create_folders_to(fs, c.file, failed), c.status);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(log.log, c.made);
    fs.faults = nullptr;
    // Once made, the file can be created there.
    if (c.status == 0 && c.file[0] != '/' && c.file[0] != 'C') {
      EXPECT_NE(fs.create(c.file).file, nullptr);
    }
  }
}

TEST(FolderNames, AFolderThatCannotBeMadeIsNamed) {
  testing::MemoryFileSystem fs;
  testing::FaultPlan faults;
  faults.fail_at = 2;
  faults.error_number = EACCES;
  fs.faults = &faults;
  std::string failed;
  EXPECT_EQ(create_folders_to(fs, "a/b/c/page.htm", failed), EACCES);
  EXPECT_EQ(failed, "a/b");
  EXPECT_EQ(fs.folders, (std::set<std::string>{"a"}));
}

}  // namespace
}  // namespace skarvel
