#include "script/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_file_system.h"

namespace skarvel {
namespace {

struct ReadLines {
  std::vector<std::string> lines;
  std::vector<std::uint16_t> numbers;
};

ReadLines read_all(const std::string& bytes, std::size_t chunk) {
  testing::MemoryFileSystem fs;
  fs.chunk = chunk;
  fs.files["f"] = bytes;
  IoStatus io;
  TextInput input(fs.open_for_reading("f").file, io, 5);
  ReadLines out;
  SourceLine line;
  std::uint16_t number = 0;
  skip_empty_lines(input);
  while (!input.at_end()) {
    read_source_line(input, line, number);
    out.lines.push_back(line.text);
    out.numbers.push_back(number);
  }
  return out;
}

TEST(LineReader, LineRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<std::uint16_t> numbers;
  };
  const Case cases[] = {
      {"abc\r\nxyz\r\n", {"abc", "xyz"}, {1, 2}},
      {"abc\r\n\r\nxyz\r\n", {"abc", "xyz"}, {1, 2}},
      {"abc\rxyz", {"abc", "xyz"}, {1, 2}},
      {"abc\nxyz\n", {"abc\nxyz\n"}, {1}},
      {"abc", {"abc"}, {1}},
      {"ab\x1a"
       "cd\r\nef",
       {"ab"},
       {1}},
      {"\x1a"
       "abc",
       {},
       {}},
      {"", {}, {}},
      {"abc\r\n", {"abc"}, {1}},
      {"abc\r\n\x1a"
       "def",
       {"abc"},
       {1}},
      {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}, {1}},
      // Runs of empty lines, and empty lines at the start, are neither lines nor counted.
      {"\r\n\r\nabc\r\n\r\n\r\n\r\nxyz\r\r\r", {"abc", "xyz"}, {1, 2}},
      {"\r\n\r\n", {}, {}},
      {"abc\r\r\nxyz", {"abc", "xyz"}, {1, 2}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      ReadLines got = read_all(c.bytes, chunk);
      EXPECT_EQ(got.lines, c.lines) << "chunk " << chunk;
      EXPECT_EQ(got.numbers, c.numbers) << "chunk " << chunk;
    }
  }
}

TEST(LineReader, LongLinesAreKeptWhole) {
  const std::string big(100000, 'x');
  ReadLines got = read_all("S " + big + "\r\nS y\r\n", 7);
  ASSERT_EQ(got.lines.size(), 2u);
  EXPECT_EQ(got.lines[0], "S " + big);
  EXPECT_EQ(got.lines[1], "S y");
}

TEST(LineReader, ParamTextStopsAtLineEndAndZeroByte) {
  SourceLine line;
  line.text = "s hello";
  EXPECT_EQ(param_text(line, 2), "hello");
  EXPECT_EQ(param_text(line, 7), "");
  EXPECT_EQ(param_text(line, 50), "");
  line.text = std::string("s he\0llo", 8);
  EXPECT_EQ(param_text(line, 2), "he");
}

}  // namespace
}  // namespace skarvel
