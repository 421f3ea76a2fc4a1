// Builds whatever script the fuzzer makes, over the in-memory disk. The bytes after the first
// 0xFF are the file "inc", which the script can include (or name as a page). Besides any
// sanitizer finding, it fails when the output grows faster than the bytes read.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\xff');
  skarvel::testing::MemoryFileSystem fs;
  fs.files["script.txt"] = input.substr(0, split);
  if (split != std::string::npos) fs.files["inc"] = input.substr(split + 1);
  // Short reads put buffer ends everywhere; whole reads let long spans lie in the buffer, where
  // the fast paths for lines that lie whole in it run. Small write buffers fill often.
  fs.chunk = size == 0 ? 1 : data[0] % 4 == 0 ? 1 << 20 : 1 + data[0] % 16;
  fs.buffer_size = 4096;
  skarvel::testing::StringSink console;
  const int status = skarvel::run({"script.txt"}, fs, console, size % 2 == 0);
  // The in-memory disk fails only to create a file with an empty name, such as "./".
  if (status != 0 && status != ENOENT) std::abort();

  std::size_t written = console.bytes.size();
  for (const auto& [name, bytes] : fs.files) {
    if (name != "script.txt" && name != "inc") written += bytes.size();
  }
  // A line of a few bytes may reach ten pages with some fixed HTML around it, and each page
  // digit may draw a report: a bounded amount of output per byte read.
  if (written > 200 * (fs.bytes_read + 1) + 8192) std::abort();
  return 0;
}
