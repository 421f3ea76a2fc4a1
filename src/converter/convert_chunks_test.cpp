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
  TextInput input(fs.open_for_reading("in").file, io, in_capacity);
  OutputFile out(fs.create("out").file, io, out_capacity);
  std::string line;
  convert_html_to_source(input, out, line);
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
      {"a\r\nb", "S a\r\nS b"},
      {"\n\n", "S \r\nS \r\n"},
      {"a\r\r\n", "S a\r\r\n"},
      {"a\rb\n", "S a\rb\r\n"},
      {std::string("ab\0cd\r\nef\r\n", 11), "S abS ef\r\n"},
      {std::string("a\n\0\nb\n", 6), "S a\r\nS S b\r\n"},
      {std::string("a\0\r\n\r\n", 6), "S aS \r\n"},
      {"ab\x1a"
       "cd\r\n",
       "S ab"},
      {"a\n\x1a"
       "b\n",
       "S a\r\n"},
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

}  // namespace
}  // namespace skarvel
