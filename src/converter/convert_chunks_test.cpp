#include <gtest/gtest.h>

#include <string>

#include "converter/converter.h"
#include "memory_file_system.h"

namespace skarvel {
namespace {

std::string convert_body(const std::string& html, std::size_t chunk, std::size_t in_capacity,
                         std::size_t out_capacity) {
  testing::MemoryFileSystem fs;
  fs.chunk = chunk;
  fs.files["in"] = html;
  IoStatus io;
  TextInput input(fs.open_for_reading("in").file, io, "in", in_capacity, html_input_slack);
  OutputFile out(fs.create("out").file, io, out_capacity, "out");
  convert_html_to_source(input, out);
  out.close();
  return fs.files["out"];
}

// Lines are copied straight from the input's buffer when they lie in it whole, and put together
// otherwise: the body must not depend on where reads and buffers end.
TEST(ConvertChunks, BodyIsTheSameWhereverBuffersEnd) {
  const std::string long_line(150, 'x');
  struct Case {
    std::string html;
    std::string body;
  };
  const Case cases[] = {
      {"a\nb\n", "S a\r\nS b\r\n"},
      {"a\nb\r\n", "S a\r\nS b\r\n"},
      {"a\r\nb", "S a\r\nS b"},
      {"\n\n", "S \r\nS \r\n"},
      {"a\r\r\n", "S a\r\r\n"},
      {"a\rb\n", "S a\rb\r\n"},
      {"a\rb\n\n", "S a\rb\r\nS \r\n"},
      {std::string("ab\0cd\r\nef\r\n", 11), "S abS ef\r\n"},
      {std::string("a\n\0\nb\n", 6), "S a\r\nS S b\r\n"},
      {std::string("a\0\r\n\r\n", 6), "S aS \r\n"},
      {"ab\x1a"
       "cd\r\n",
       "S ab"},
      {"a\n\x1a"
       "b\n",
       "S a\r\n"},
      {"ab\r\n\x1a\n", "S ab\r\n"},
      {std::string("\0\n\0", 3), "S S "},
      {"", ""},
      {"\x1a", ""},
      {"<p>one</p>\n<p>two</p>\r\n" + long_line + "\n\nend\n",
       "S <p>one</p>\r\nS <p>two</p>\r\nS " + long_line + "\r\nS \r\nS end\r\n"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      for (std::size_t in_capacity : {std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
        for (std::size_t out_capacity : {std::size_t{5}, std::size_t{4096}}) {
          EXPECT_EQ(convert_body(c.html, chunk, in_capacity, out_capacity), c.body)
              << "chunk " << chunk << ", input buffer " << in_capacity << ", output buffer "
              << out_capacity;
        }
      }
    }
  }
}

// Lines of every length from 0 to 300, with LF and CR LF ends and now and then a zero byte,
// against the rule written out plainly: short lines are found and copied in fixed-size blocks,
// so the lengths around that size and the lines near a buffer's end are where faults would be.
TEST(ConvertChunks, LinesOfEveryLength) {
  std::string html;
  std::string body;
  for (std::size_t size = 0; size <= 300; ++size) {
    std::string line;
    for (std::size_t i = 0; i < size; ++i)
      line += static_cast<char>('a' + (size + i) % 26);
    if (size % 7 == 3) line[size / 2] = '\0';
    html += line + (size % 2 == 0 ? "\n" : "\r\n");
    // A zero byte ends what is taken of its line, line end included.
    const std::size_t zero = line.find('\0');
    body += "S " + (zero == std::string::npos ? line + "\r\n" : line.substr(0, zero));
  }
  for (std::size_t chunk : {std::size_t{1000}, std::size_t{65536}}) {
    for (std::size_t in_capacity : {std::size_t{300}, std::size_t{4096}, std::size_t{65536}}) {
      for (std::size_t out_capacity : {std::size_t{200}, std::size_t{65536}}) {
        EXPECT_EQ(convert_body(html, chunk, in_capacity, out_capacity), body)
            << "chunk " << chunk << ", input buffer " << in_capacity << ", output buffer "
            << out_capacity;
      }
    }
  }
}

}  // namespace
}  // namespace skarvel
