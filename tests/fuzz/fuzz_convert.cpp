// Converts whatever HTML bytes the fuzzer makes, over the in-memory disk, and checks the script's
// body against the conversion rule written out plainly, byte by byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "memory_file_system.h"

namespace {

std::string plain_body(const std::string& html) {
  const std::size_t end = std::min(html.find('\x1a'), html.size());
  std::string body;
  for (std::size_t start = 0; start < end;) {
    const std::size_t lf = std::min(html.find('\n', start), end);
    std::string line = html.substr(start, lf - start);
    const bool ended = lf < end;
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    // A zero byte ends what is taken of its line, line end included.
    if (const std::size_t zero = line.find('\0'); zero != std::string::npos) {
      body += "S " + line.substr(0, zero);
    } else {
      body += "S " + line + (ended ? "\r\n" : "");
    }
    start = lf + 1;
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skarvel::testing::MemoryFileSystem fs;
  fs.files["page.htm"] = std::string(reinterpret_cast<const char*>(data), size);
  // Short reads put buffer ends everywhere; whole reads let long spans lie in the buffer, where
  // the fast paths for lines that lie whole in it run. Small write buffers fill often.
  fs.chunk = size == 0 ? 1 : data[0] % 4 == 0 ? 1 << 20 : 1 + data[0] % 16;
  fs.buffer_size = 4096;
  skarvel::testing::StringSink console;
  if (skarvel::run({"page.htm", "/c"}, fs, console, false) != 0) std::abort();
  if (fs.files.at("page.htm").size() != size) std::abort();  // the input is never touched
  const std::string& script = fs.files.at("page.txt");
  const std::string header_end = "d1 page.htm\r\n;\r\n";
  const std::size_t body = script.find(header_end);
  if (body == std::string::npos) std::abort();
  if (script.compare(body + header_end.size(), std::string::npos,
                     plain_body(fs.files.at("page.htm"))) != 0) {
    std::abort();
  }
  return 0;
}
