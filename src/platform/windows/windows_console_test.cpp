#include "platform/windows/windows_console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/console.h"
#include "io/io_status.h"
#include "memory_file_system.h"
#include "platform/windows/windows_file_system.h"

namespace skarvel {
namespace {

// The colour sequences of a text, as split_colors() finds them.
std::vector<int> colors_in(std::string_view bytes, std::string* text = nullptr) {
  std::vector<int> colors;
  split_colors(
      bytes, [&](std::string_view t) { text != nullptr ? void(text->append(t)) : void(); },
      [&](int sgr) { colors.push_back(sgr); });
  return colors;
}

// What the console writes for each palette number becomes that number as the attribute of a
// console without virtual-terminal processing; the background stays.
TEST(WindowsConsole, EachPaletteNumberIsItsAttribute) {
  constexpr std::uint16_t original = 0x17;  // light grey on blue
  for (std::uint8_t palette = 0; palette < 16; ++palette) {
    testing::StringSink sink;
    IoStatus io;
    Console console(sink, io, true);
    console.set_text_color(palette);
    console.set_text_color(color::start);
    console.flush();
    const std::vector<int> colors = colors_in(sink.bytes);
    ASSERT_EQ(colors.size(), 2u) << sink.bytes;
    const std::uint16_t set = attribute_for(colors[0], original, original);
    EXPECT_EQ(set, 0x10 | palette);
    EXPECT_EQ(attribute_for(colors[1], set, original), original) << "palette " << int{palette};
  }
}

TEST(WindowsConsole, OtherSequencesLeaveTheAttribute) {
  EXPECT_EQ(attribute_for(1, 0x2E, 0x07), 0x2E);
  EXPECT_EQ(attribute_for(44, 0x2E, 0x07), 0x2E);
  EXPECT_EQ(attribute_for(0, 0x2E, 0x07), 0x07);
}

TEST(WindowsConsole, TextAndColorsApart) {
  std::string text;
  EXPECT_EQ(colors_in("a\x1b[92mbc\x1b[39m\n", &text), (std::vector<int>{92, 39}));
  EXPECT_EQ(text, "abc\n");
  // Anything but a whole colour sequence is text.
  for (std::string_view bytes : {"\x1b", "x\x1b[", "\x1b[9", "\x1b[m", "\x1b[1;2m", "\x1bX"}) {
    text.clear();
    EXPECT_TRUE(colors_in(bytes, &text).empty()) << bytes;
    EXPECT_EQ(text, bytes);
  }
}

TEST(WindowsConsole, LinesEndWithCrLf) {
  EXPECT_EQ(with_crlf("a\nb\n\n"), "a\r\nb\r\n\r\n");
  EXPECT_EQ(with_crlf("no end"), "no end");
  EXPECT_EQ(with_crlf(""), "");
}

// Standard output redirected to a file: lines end with CR LF, no colour unless asked for, colour
// sequences written as they are when asked for, and the file's identity known.
TEST(WindowsConsole, RedirectedToAFile) {
  HANDLE file = ::CreateFileW(L"console.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE before = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  _putenv_s("FORCE_COLOR", "");
  _putenv_s("CLICOLOR_FORCE", "");
  _putenv_s("NO_COLOR", "");
  std::optional<FileId> id;
  {
    WindowsConsole console;
    EXPECT_FALSE(console.on_console());
    auto out = console.standard_output();
    id = out->identity();
    int error_number = 0;
    const std::string text = "one\n\x1b[92mtwo\x1b[39m\n";
    EXPECT_EQ(out->write(text.data(), text.size(), error_number), std::ptrdiff_t(text.size()));
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, before);
  ::CloseHandle(file);
  WindowsFileSystem fs;
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id, fs.identity("console.txt"));
  Opened<ByteSource> in = fs.open_for_reading("console.txt");
  ASSERT_NE(in.file, nullptr);
  char bytes[64];
  int error_number = 0;
  const std::ptrdiff_t n = in.file->read(bytes, sizeof bytes, error_number);
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(n)), "one\r\n\x1b[92mtwo\x1b[39m\r\n");
}

// A standard handle that is missing, or whose number is no handle of the process when the run
// starts, is a closed stream, as a closed descriptor is on POSIX: its writes fail with EBADF,
// also once a page has been given that number.
TEST(WindowsConsole, AMissingStandardHandleIsAClosedStream) {
  HANDLE freed = ::CreateFileW(L"freed.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(freed, INVALID_HANDLE_VALUE);
  ::CloseHandle(freed);
  const HANDLE before_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE before_err = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE missing : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, freed}) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, missing);
    ::SetStdHandle(STD_ERROR_HANDLE, missing);
    WindowsConsole console;
    auto out = console.standard_output();
    auto err = console.standard_error();
    ::SetStdHandle(STD_OUTPUT_HANDLE, before_out);
    ::SetStdHandle(STD_ERROR_HANDLE, before_err);
    HANDLE page = ::CreateFileW(L"page.htm", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(page, INVALID_HANDLE_VALUE);
    // The number freed last is the next one given out.
    if (missing == freed) {
      ASSERT_EQ(page, freed);
    }
    for (ByteSink* sink : {out.get(), err.get()}) {
      int error_number = 0;
      EXPECT_EQ(sink->write("console\n", 8, error_number), -1) << missing;
      EXPECT_EQ(error_number, EBADF) << missing;
      EXPECT_FALSE(sink->identity().has_value()) << missing;
    }
    LARGE_INTEGER size{};
    EXPECT_TRUE(::GetFileSizeEx(page, &size));
    EXPECT_EQ(size.QuadPart, 0) << missing;
    ::CloseHandle(page);
  }
}

// The tests below need a console, which they have when console.sh runs them on a terminal.
class OnAConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!::GetConsoleScreenBufferInfo(out_, &before_)) GTEST_SKIP() << "not on a console";
    ::GetConsoleMode(out_, &mode_);
  }
  void TearDown() override {
    ::SetConsoleTextAttribute(out_, before_.wAttributes);
    ::SetConsoleMode(out_, mode_);
  }
  std::uint16_t attribute() const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    ::GetConsoleScreenBufferInfo(out_, &info);
    return info.wAttributes;
  }
  static void write(ByteSink& sink, std::string_view bytes) {
    int error_number = 0;
    EXPECT_EQ(sink.write(bytes.data(), bytes.size(), error_number), std::ptrdiff_t(bytes.size()));
  }

  HANDLE out_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO before_{};
  DWORD mode_ = 0;
};

TEST_F(OnAConsole, ColorSequencesBecomeTextAttributes) {
  ::SetConsoleTextAttribute(out_, 0x1E);  // yellow on blue
  auto sink = console_sink(out_, true, 0x1E);
  write(*sink, "\x1b[92mlight green ");
  EXPECT_EQ(attribute(), 0x1A);
  write(*sink, "\x1b[31mred\x1b[39m default\n");
  EXPECT_EQ(attribute(), 0x1E);
}

// However the colour was left, the console's own comes back when the run ends; so does its mode.
TEST_F(OnAConsole, TheConsolesColoursComeBackAtTheEnd) {
  ::SetConsoleTextAttribute(out_, 0x1E);
  for (bool by_attribute : {false, true}) {
    {
      WindowsConsole console;
      EXPECT_TRUE(console.on_console());
      auto sink = by_attribute ? console_sink(out_, true, 0x1E) : console.standard_output();
      write(*sink, "\x1b[91mleft light red ");
      // Wine's console does not report what a colour sequence set.
      if (by_attribute) {
        EXPECT_EQ(attribute() & 0x0F, 0x0C);
      }
    }
    EXPECT_EQ(attribute(), 0x1E);
    DWORD mode = 0;
    ::GetConsoleMode(out_, &mode);
    EXPECT_EQ(mode, mode_);
  }
}

}  // namespace
}  // namespace skarvel
