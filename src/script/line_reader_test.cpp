#include "script/line_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "memory_file_system.h"

namespace skarvel {
namespace {

struct ReadLines {
  std::vector<std::string> lines;  // a long line's head and rest together
  std::vector<std::size_t> heads;  // how much of each line was held whole
  std::vector<LineNumber> numbers;
  std::vector<std::string> params;  // param_text from position 1
  LineNumber last = 0;              // the number after the last line: the file's line count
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
  LineNumber number = 0;
  skip_byte_order_mark(input);
  for (;;) {
    skip_empty_lines(input, number);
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
  out.last = number;
  return out;
}

TEST(LineReader, LineRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<LineNumber> numbers;
  };
  const Case cases[] = {
      {"abc\r\nxyz\r\n", {"abc", "xyz"}, {1, 2}},
      {"abc\r\n\r\nxyz\r\n", {"abc", "xyz"}, {1, 3}},
      {"abc\rxyz", {"abc", "xyz"}, {1, 2}},
      // A file's first line end decides how all its lines end. After a CR, an LF alone is an
      // ordinary byte; after an LF alone, so is a CR that no LF follows.
      {"abc\nxyz\n", {"abc", "xyz"}, {1, 2}},
      {"abc\r\nxyz\nuvw\r\n", {"abc", "xyz\nuvw"}, {1, 2}},
      {"abc\rxyz\nuvw", {"abc", "xyz\nuvw"}, {1, 2}},
      {"abc\nxyz\r\nuvw\rq\n", {"abc", "xyz", "uvw\rq"}, {1, 2, 3}},
      {"abc\nx\r\r\ny\r", {"abc", "x\r", "y\r"}, {1, 2, 3}},
      {"abc\nxy\r\x1a"
       "z\n",
       {"abc", "xy\r"},
       {1, 2}},
      {"ab\ncd\x1a"
       "ef\ngh",
       {"ab", "cd"},
       {1, 2}},
      {"\n\n\r\nabc\n\n\r\n\nxyz", {"abc", "xyz"}, {4, 8}},
      {"\r\n\nabc\n", {"\nabc\n"}, {2}},
      {"\n\r\nabc\r\r\n", {"abc\r"}, {3}},
      {"abc\r\r\nxyz\n", {"abc", "xyz\n"}, {1, 3}},
      // A UTF-8 byte order mark is passed at the start of a file only, and only once.
      {"\xEF\xBB\xBF"
       "abc\r\nxyz",
       {"abc", "xyz"},
       {1, 2}},
      {"\xEF\xBB\xBF\nabc\nxyz\n", {"abc", "xyz"}, {2, 3}},
      {"\xEF\xBB\xBF", {}, {}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       {"\xEF\xBB\xBF"
        "a"},
       {1}},
      {"\xEF\xBB"
       "abc",
       {"\xEF\xBB"
        "abc"},
       {1}},
      {"abc\r\n\xEF\xBB\xBF"
       "xyz",
       {"abc",
        "\xEF\xBB\xBF"
        "xyz"},
       {1, 2}},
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
      // Empty lines, in runs and at the start, are no lines, but each is counted: a line's
      // number is one more than the line ends before it.
      {"\r\n\r\nabc\r\n\r\n\r\n\r\nxyz\r\r\r", {"abc", "xyz"}, {3, 7}},
      {"\r\n\r\n", {}, {}},
      {"abc\r\r\nxyz", {"abc", "xyz"}, {1, 3}},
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

// The line rules read plainly from a whole file: a byte order mark at the start is passed, a
// 0x1A ends the data, the first CR or LF decides how lines end, and empty lines are dropped but
// counted. `last` is the number of the file's last line.
ReadLines plain_lines(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  bytes = bytes.substr(0, bytes.find('\x1a'));
  const std::size_t first_end = bytes.find_first_of("\r\n");
  const bool lf_ends = first_end != std::string::npos && bytes[first_end] == '\n';
  ReadLines out;
  std::string line;
  LineNumber ends = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    bool end = false;
    if (lf_ends && b == '\n') {
      end = true;
    } else if (lf_ends && b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      end = true;
      ++i;
    } else if (!lf_ends && b == '\r') {
      end = true;
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
    if (!end) {
      line += b;
      continue;
    }
    ++ends;
    if (!line.empty()) {
      out.lines.push_back(line);
      out.numbers.push_back(ends);
      line.clear();
    }
  }
  out.last = ends;
  if (!line.empty()) {
    out.lines.push_back(line);
    out.numbers.push_back(++out.last);
  }
  return out;
}

// Random files of the bytes that matter, through every small buffer and read size: the reader's
// held-back CR, its look-ahead and its fast paths must give what the plain rules give.
TEST(LineReader, AgreesWithThePlainRulesWhereverBuffersEnd) {
  const std::string alphabet = "ab\r\n\r\n\x1a\xEF\xBB\xBF";
  std::mt19937 random(13);
  for (int n = 0; n < 3000; ++n) {
    std::string bytes;
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i)
      bytes += alphabet[random() % alphabet.size()];
    if (n % 3 == 0) bytes.insert(0, "\xEF\xBB\xBF");
    const ReadLines expected = plain_lines(bytes);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}}) {
      for (std::size_t capacity :
           {std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{64}}) {
        const ReadLines got = read_all(bytes, chunk, capacity);
        ASSERT_EQ(got.lines, expected.lines)
            << ::testing::PrintToString(bytes) << " chunk " << chunk << ", buffer " << capacity;
        ASSERT_EQ(got.numbers, expected.numbers) << ::testing::PrintToString(bytes);
        ASSERT_EQ(got.last, expected.last) << ::testing::PrintToString(bytes);
      }
    }
  }
}

// A file's line count is the number of its last line: a final line end starts no new line, and
// empty lines count however many there are.
TEST(LineReader, TheLastLineNumberCountsEveryLine) {
  const std::pair<std::string, LineNumber> cases[] = {
      {"", 0},
      {"\r\n\r\n\r\n", 3},
      {"\n\n\n", 3},
      {"\r\r\r", 3},
      {"a", 1},
      {"a\r\n", 1},
      {"a\r\n\r\n", 2},
      {"a\n\nb", 3},
      {"\xEF\xBB\xBF\r\n", 1},
      {"\n\n\x1a\n\n", 2},
  };
  for (const auto& [bytes, last] : cases) {
    EXPECT_EQ(read_all(bytes, 4096, 4096).last, last) << ::testing::PrintToString(bytes);
  }
}

// Zero bytes are found once per buffer, not per line: a parameter must still end at the zero of
// its own line, wherever the zeros of other lines and the buffer ends fall.
TEST(LineReader, ParamTextOfReadLinesStopsAtTheirOwnZeroByte) {
  for (const std::string line_end : {"\r\n", "\n"}) {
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
      bytes += line + (i % 4 == 0 ? line_end + line_end : line_end);
      params.push_back(param);
    }
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      for (std::size_t capacity :
           {std::size_t{5}, std::size_t{8}, std::size_t{13}, std::size_t{4096}}) {
        EXPECT_EQ(read_all(bytes, chunk, capacity).params, params)
            << line_end.size() << "-byte line ends, chunk " << chunk << ", buffer " << capacity;
      }
    }
  }
}

// A line longer than its head is held only as far as its head; the rest passes through in
// pieces, whole, wherever the buffer ends fall.
TEST(LineReader, LongLinesAreKeptWhole) {
  const std::string big(100000, 'x');
  // The first line's end is met only after the first buffers, and decides the rest.
  struct Ends {
    const char* first;
    const char* other;
  };
  for (const Ends ends : {Ends{"\r\n", "\r"}, Ends{"\n", "\r\n"}}) {
    const std::string first = ends.first;
    for (std::size_t chunk : {std::size_t{7}, std::size_t{1 << 20}}) {
      for (std::size_t capacity : {std::size_t{5}, TextInput::default_capacity}) {
        SCOPED_TRACE(::testing::Message() << "first line end " << first.size() << " bytes, chunk "
                                          << chunk << ", buffer " << capacity);
        ReadLines got =
            read_all("S " + big + first + "S y" + first + first + "S" + big + ends.other + "S z",
                     chunk, capacity);
        ASSERT_EQ(got.lines.size(), 4u);
        EXPECT_EQ(got.lines[0], "S " + big);
        EXPECT_EQ(got.lines[1], "S y");
        EXPECT_EQ(got.lines[2], "S" + big);
        EXPECT_EQ(got.lines[3], "S z");
        EXPECT_EQ(got.heads, (std::vector<std::size_t>{line_head, 3, line_head, 3}));
        EXPECT_EQ(got.numbers, (std::vector<LineNumber>{1, 2, 4, 5}));
      }
    }
    // A line of exactly the head's length is held whole, also with a CR before its LF.
    const std::string head(line_head, 's');
    ReadLines got = read_all("S x" + first + head + ends.other + "S y", 1 << 20, 1 << 16);
    EXPECT_EQ(got.heads, (std::vector<std::size_t>{3, line_head, 3}));
    EXPECT_EQ(got.lines[1], head);
  }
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
