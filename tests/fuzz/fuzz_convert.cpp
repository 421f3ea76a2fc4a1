// Converts whatever HTML bytes the fuzzer makes, over the in-memory disk, and checks that the
// script is no more than "S " and a CR per line longer than the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skarvel::testing::MemoryFileSystem fs;
  fs.files["page.htm"] = std::string(reinterpret_cast<const char*>(data), size);
  fs.chunk = size == 0 ? 1 : 1 + data[0] % 16;
  skarvel::testing::StringSink console;
  if (skarvel::run({"page.htm", "/c"}, fs, console, false) != 0) std::abort();
  if (fs.files.at("page.htm").size() != size) std::abort();  // the input is never touched
  const std::size_t header = 600;
  if (fs.files.at("page.txt").size() > 4 * size + header) std::abort();
  return 0;
}
