#include "platform/windows/windows_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>

namespace skarvel {
namespace {

// Each test works in a folder of its own under the one the tests run in.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = L"work_" + wide_name(name);
    remove_tree(folder_);
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    ::GetCurrentDirectoryW(MAX_PATH, before_);
    ::SetCurrentDirectoryW(folder_.c_str());
  }
  void TearDown() override { ::SetCurrentDirectoryW(before_); }

  static void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          remove_tree(path);
        } else {
          ::DeleteFileW(path.c_str());
        }
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
  }

  void write(const std::string& name, std::string_view bytes) {
    Opened<ByteSink> out = fs.create(name);
    ASSERT_NE(out.file, nullptr) << name << ": error " << out.error_number;
    int error_number = 0;
    ASSERT_EQ(out.file->write(bytes.data(), bytes.size(), error_number),
              std::ptrdiff_t(bytes.size()));
    EXPECT_EQ(out.file->close(), 0);
  }
  std::string read(const std::string& name) {
    Opened<ByteSource> in = fs.open_for_reading(name);
    EXPECT_NE(in.file, nullptr) << name << ": error " << in.error_number;
    if (in.file == nullptr) return {};
    std::string bytes;
    char block[7];
    int error_number = 0;
    for (std::ptrdiff_t n; (n = in.file->read(block, sizeof block, error_number)) > 0;)
      bytes.append(block, static_cast<std::size_t>(n));
    EXPECT_EQ(error_number, 0);
    return bytes;
  }

  // Makes the symbolic link `name` to `target`; false where none is made (Wine reports success
  // and makes nothing).
  static bool link(const wchar_t* name, const wchar_t* target) {
    if (!::CreateSymbolicLinkW(name, target, 0)) return false;
    const DWORD attributes = ::GetFileAttributesW(name);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  WindowsFileSystem fs;
  std::wstring folder_;
  wchar_t before_[MAX_PATH] = {};
};

TEST_F(WindowsFiles, NamesAreUtf8OrTheAnsiCodePage) {
  EXPECT_EQ(wide_name("caf\xC3\xA9.htm"), L"caf\u00E9.htm");
  EXPECT_EQ(wide_name("\xE2\x82\xAC"), L"\u20AC");
  EXPECT_EQ(wide_name(std::string_view("a\0b", 3)), L"a");  // a zero byte ends a name, as on POSIX
  EXPECT_EQ(wide_name(""), L"");
  if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 1252";
  // Not UTF-8: the bytes of Windows-1252.
  EXPECT_EQ(wide_name("caf\xE9.htm"), L"caf\u00E9.htm");
  EXPECT_EQ(wide_name("\x80"), L"\u20AC");
}

TEST_F(WindowsFiles, TheCommandLineIsReadAsUtf16) {
  const std::vector<std::string> arguments = command_line_arguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(arguments[0].find("skarvel_windows_tests"), std::string::npos) << arguments[0];
  EXPECT_EQ(utf8_of(L"caf\u00E9 \u20AC"), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(WindowsFiles, WritesReadsAndAppends) {
  write("caf\xC3\xA9.htm", "one\r\n");
  EXPECT_NE(::GetFileAttributesW(L"caf\u00E9.htm"), INVALID_FILE_ATTRIBUTES);
  Opened<ByteSink> more = fs.open_for_append("caf\xC3\xA9.htm");
  ASSERT_NE(more.file, nullptr);
  int error_number = 0;
  EXPECT_EQ(more.file->write("two\r\n", 5, error_number), 5);
  EXPECT_EQ(more.file->close(), 0);
  EXPECT_EQ(read("caf\xC3\xA9.htm"), "one\r\ntwo\r\n");
  // create() empties what was there.
  write("caf\xC3\xA9.htm", "3");
  EXPECT_EQ(read("caf\xC3\xA9.htm"), "3");
}

// The spellings of one file, in any case and by its short name, are one identity; another file,
// a folder, a device and a missing name have none in common with it.
TEST_F(WindowsFiles, IdentityIsTheFileNotTheName) {
  write("Script.txt", "x");
  write("other.txt", "y");
  ASSERT_TRUE(::CreateDirectoryW(L"dir", nullptr));
  const std::optional<FileId> id = fs.identity("Script.txt");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(fs.identity("SCRIPT.TXT"), id);
  EXPECT_EQ(fs.identity("./script.txt"), id);
  EXPECT_EQ(fs.identity(".\\dir\\..\\script.txt"), id);
  EXPECT_NE(fs.identity("other.txt"), id);
  EXPECT_TRUE(fs.identity("other.txt").has_value());
  EXPECT_FALSE(fs.identity("dir").has_value());
  EXPECT_FALSE(fs.identity("missing.txt").has_value());
  EXPECT_FALSE(fs.identity("NUL").has_value());
  Opened<ByteSource> in = fs.open_for_reading("script.TXT");
  ASSERT_NE(in.file, nullptr);
  EXPECT_EQ(in.file->identity(), id);

  wchar_t short_name[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(L"Script.txt", short_name, MAX_PATH);
  if (length == 0 || std::wstring(short_name) == L"Script.txt") {
    GTEST_SKIP() << "no short name here";
  }
  EXPECT_EQ(fs.identity(utf8_of(short_name)), id);
}

TEST_F(WindowsFiles, FoldersAndMissingNamesFailAsOnPosix) {
  ASSERT_TRUE(::CreateDirectoryW(L"dir", nullptr));
  write("file.txt", "x");
  const struct {
    const char* name;
    int reading;
    int writing;
  } cases[] = {
      {"dir", EISDIR, EISDIR},
      {"missing.txt", ENOENT, 0},
      {"missing/page.htm", ENOENT, ENOENT},
      {"a?b.htm", ENOENT, ENOENT},
  };
  for (const auto& c : cases) {
    Opened<ByteSource> in = fs.open_for_reading(c.name);
    EXPECT_EQ(in.file == nullptr, c.reading != 0) << c.name;
    EXPECT_EQ(in.error_number, c.reading) << c.name;
    Opened<ByteSink> out = fs.create(c.name);
    EXPECT_EQ(out.file == nullptr, c.writing != 0) << c.name;
    EXPECT_EQ(out.error_number, c.writing) << c.name;
    EXPECT_FALSE(out.busy);
  }
}

// While one run holds a page, another can neither create nor append to it, and changes nothing;
// the page can still be read. Once it is closed, the next run has it.
TEST_F(WindowsFiles, APageIsLockedAgainstOtherRuns) {
  Opened<ByteSink> first = fs.create("page.htm");
  ASSERT_NE(first.file, nullptr);
  int error_number = 0;
  ASSERT_EQ(first.file->write("kept\r\n", 6, error_number), 6);
  for (bool truncate : {true, false}) {
    Opened<ByteSink> second = truncate ? fs.create("page.htm") : fs.open_for_append("page.htm");
    EXPECT_EQ(second.file, nullptr);
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(second.error_number, EAGAIN);
  }
  EXPECT_EQ(read("page.htm"), "kept\r\n");
  EXPECT_EQ(first.file->close(), 0);
  Opened<ByteSink> next = fs.create("PAGE.HTM");
  ASSERT_NE(next.file, nullptr);
  EXPECT_EQ(next.file->close(), 0);
  EXPECT_EQ(read("page.htm"), "");
}

// A file or a folder may be replaced by a rename, and so may a name that is not there; a device
// may not.
TEST_F(WindowsFiles, OnlyFilesAndFoldersAreReplaceable) {
  write("file.txt", "x");
  ASSERT_TRUE(::CreateDirectoryW(L"dir", nullptr));
  EXPECT_TRUE(fs.replaceable("file.txt"));
  EXPECT_TRUE(fs.replaceable("dir"));
  EXPECT_TRUE(fs.replaceable("missing.txt"));
  EXPECT_FALSE(fs.replaceable("NUL"));
  EXPECT_FALSE(fs.replaceable("nul"));
}

// A new file never opens what was left under its name: a second name of another file loses the
// name, and the other keeps its bytes; a file another run holds stays as it is.
TEST_F(WindowsFiles, ANewFileNeverOpensWhatWasThere) {
  write("kept.txt", "mine");
  ASSERT_TRUE(::CreateHardLinkW(L"second.tmp", L"kept.txt", nullptr));
  for (const std::string name : {"second.tmp", "fresh.tmp"}) {
    Opened<ByteSink> created = fs.create_new(name);
    ASSERT_NE(created.file, nullptr) << name << ": error " << created.error_number;
    int error_number = 0;
    EXPECT_EQ(created.file->write("new", 3, error_number), 3);
    EXPECT_EQ(created.file->close(), 0);
    EXPECT_EQ(read(name), "new");
  }
  EXPECT_EQ(read("kept.txt"), "mine");
  Opened<ByteSink> held = fs.create("held.tmp");
  ASSERT_NE(held.file, nullptr);
  Opened<ByteSink> refused = fs.create_new("held.tmp");
  EXPECT_EQ(refused.file, nullptr);
  EXPECT_TRUE(refused.busy);
  EXPECT_EQ(refused.error_number, EAGAIN);
  EXPECT_NE(::GetFileAttributesW(L"held.tmp"), INVALID_FILE_ATTRIBUTES);
}

// A symbolic link is no file for a rename to replace, whatever it points to; a new file takes
// its name without opening what it points to.
TEST_F(WindowsFiles, ALinkIsNeitherReplacedNorOpened) {
  write("kept.txt", "mine");
  if (!link(L"link.tmp", L"kept.txt")) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(link(L"dangling.tmp", L"missing.txt"));
  EXPECT_FALSE(fs.replaceable("link.tmp"));
  EXPECT_FALSE(fs.replaceable("dangling.tmp"));
  for (const std::string name : {"link.tmp", "dangling.tmp"}) {
    Opened<ByteSink> created = fs.create_new(name);
    ASSERT_NE(created.file, nullptr) << name << ": error " << created.error_number;
    EXPECT_EQ(created.file->close(), 0);
    EXPECT_EQ(read(name), "");
    EXPECT_TRUE(fs.replaceable(name));
  }
  EXPECT_EQ(read("kept.txt"), "mine");
  EXPECT_EQ(::GetFileAttributesW(L"missing.txt"), INVALID_FILE_ATTRIBUTES);
}

// A rename takes the place of a file that no run is writing, but not of a page that another run
// holds, which is left as it was, and so is the file that was to be renamed.
TEST_F(WindowsFiles, ARenameLeavesAPageAnotherRunHolds) {
  write("new.d", "new");
  Opened<ByteSink> page = fs.create("page.htm");
  ASSERT_NE(page.file, nullptr);
  int error_number = 0;
  ASSERT_EQ(page.file->write("kept", 4, error_number), 4);
  const Renamed refused = fs.rename("new.d", "page.htm");
  EXPECT_TRUE(refused.busy);
  EXPECT_EQ(refused.error_number, EAGAIN);
  EXPECT_EQ(read("page.htm"), "kept");
  EXPECT_EQ(read("new.d"), "new");
  EXPECT_EQ(page.file->close(), 0);
  const Renamed done = fs.rename("new.d", "PAGE.HTM");
  EXPECT_EQ(done.error_number, 0);
  EXPECT_FALSE(done.busy);
  EXPECT_EQ(read("page.htm"), "new");
  EXPECT_EQ(::GetFileAttributesW(L"new.d"), INVALID_FILE_ATTRIBUTES);
}

// A device is neither locked nor emptied: two pages on NUL, and a page on NUL beside a file.
TEST_F(WindowsFiles, DevicesAreNotLocked) {
  Opened<ByteSink> first = fs.create("NUL");
  Opened<ByteSink> second = fs.create("NUL");
  ASSERT_NE(first.file, nullptr);
  ASSERT_NE(second.file, nullptr);
  EXPECT_FALSE(first.file->identity().has_value());
  int error_number = 0;
  EXPECT_EQ(second.file->write("x", 1, error_number), 1);
}

}  // namespace
}  // namespace skarvel
