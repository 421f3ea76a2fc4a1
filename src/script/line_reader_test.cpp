#include "script/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_file_system.h"

namespace skarvel {
namespace {

struct ReadLines {
  std::vector<std::string> lines;  // a long line's head and rest together
  std::vector<std::size_t> heads;  // how much of each line was held whole
  std::vector<std::uint16_t> numbers;
  std::vector<std::string> params;  // param_text from position 1
};

// A buffer of 5 bytes splits nearly every line; one of 4096 holds most lines whole.
ReadLines read_all(const std::string& bytes, std::size_t chunk, std::size_t capacity = 5) {
  testing::MemoryFileSystem fs;
  fs.chunk = chunk;
  fs.files["f"] = bytes;
  IoStatus io;
  TextInput input(fs.open_for_reading("f").file, io, "f", capacity);
  ReadLines out;
  SourceLine line;
  std::uint16_t number = 0;
  for (;;) {
    skip_empty_lines(input);
    if (input.at_end()) break;
    read_source_line(input, line, number);
    std::string whole(line.text);
    out.heads.push_back(whole.size());
    out.numbers.push_back(number);
    out.params.emplace_back(param_text(line, 1));
    if (line.rest != nullptr) pass_rest_of_param(line, [&](std::string_view p) { whole += p; });
    out.lines.push_back(whole);
    finish_line(line);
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
      for (std::size_t capacity : {std::size_t{5}, std::size_t{4096}}) {
        ReadLines got = read_all(c.bytes, chunk, capacity);
        EXPECT_EQ(got.lines, c.lines) << "chunk " << chunk << ", buffer " << capacity;
        EXPECT_EQ(got.numbers, c.numbers) << "chunk " << chunk << ", buffer " << capacity;
      }
    }
  }
}

// Zero bytes are found once per buffer, not per line: a parameter must still end at the zero of
// its own line, wherever the zeros of other lines and the buffer ends fall.
TEST(LineReader, ParamTextOfReadLinesStopsAtTheirOwnZeroByte) {
  std::string bytes;
  std::vector<std::string> params;
  for (std::size_t i = 0; i < 40; ++i) {
    std::string param(i % 9, static_cast<char>('a' + i % 26));
    std::string line = "s" + param;
    if (i % 3 == 0 && !param.empty()) {
      const std::size_t at = i % param.size();
      line.insert(1 + at, 1, '\0');
      param.resize(at);
    }
    bytes += line + (i % 4 == 0 ? "\r\n\r\n" : "\r\n");
    params.push_back(param);
  }
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    for (std::size_t capacity :
         {std::size_t{5}, std::size_t{8}, std::size_t{13}, std::size_t{4096}}) {
      EXPECT_EQ(read_all(bytes, chunk, capacity).params, params)
          << "chunk " << chunk << ", buffer " << capacity;
    }
  }
}

// A line longer than its head is held only as far as its head; the rest passes through in
// pieces, whole, wherever the buffer ends fall.
TEST(LineReader, LongLinesAreKeptWhole) {
  const std::string big(100000, 'x');
  for (std::size_t chunk : {std::size_t{7}, std::size_t{1 << 20}}) {
    for (std::size_t capacity : {std::size_t{5}, TextInput::default_capacity}) {
      ReadLines got = read_all("S " + big + "\r\nS y\r\n\r\nS" + big + "\rS z", chunk, capacity);
      ASSERT_EQ(got.lines.size(), 4u);
      EXPECT_EQ(got.lines[0], "S " + big);
      EXPECT_EQ(got.lines[1], "S y");
      EXPECT_EQ(got.lines[2], "S" + big);
      EXPECT_EQ(got.lines[3], "S z");
      EXPECT_EQ(got.heads, (std::vector<std::size_t>{line_head, 3, line_head, 3}));
      EXPECT_EQ(got.numbers, (std::vector<std::uint16_t>{1, 2, 3, 4}));
    }
  }
  // A line of exactly the head's length is held whole.
  ReadLines got = read_all(std::string(line_head, 's') + "\r\nS y", 1 << 20, 1 << 16);
  EXPECT_EQ(got.heads, (std::vector<std::size_t>{line_head, 3}));
  EXPECT_EQ(got.lines[0], std::string(line_head, 's'));
}

TEST(LineReader, ParamTextStopsAtLineEndAndZeroByte) {
  SourceLine line;
  line.text = "s hello";
  EXPECT_EQ(param_text(line, 2), "hello");
  EXPECT_EQ(param_text(line, 7), "");
  EXPECT_EQ(param_text(line, 50), "");
  line.storage.assign("s he\0llo", 8);
  line.text = line.storage;
  EXPECT_EQ(param_text(line, 2), "he");
}

}  // namespace
}  // namespace skarvel
