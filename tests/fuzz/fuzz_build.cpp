// Builds whatever script the fuzzer makes, over in-memory disks that cut reads and buffer writes
// in different ways, which must not change a byte of the outcome. The bytes after the first 0xFF
// are the file "inc", which the script can include (or name as a page). Half the runs check the
// pages' links, whose warnings must not change with the disk's shape either. Besides any sanitizer
// finding, it fails when the output grows faster than the bytes read (where no value can make it).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "every_disk_shape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\xff');
  std::map<std::string, std::string> files;
  files["script.txt"] = input.substr(0, split);
  if (split != std::string::npos) files["inc"] = input.substr(split + 1);
  std::vector<std::string> words{"script.txt"};
  if (size % 4 >= 2) words.insert(words.begin(), "--check-links");
  const skarvel::fuzz::Outcome outcome =
      skarvel::fuzz::run_in_every_shape(words, files, size % 2 == 0, input);
  // The in-memory disk fails only to create a file with an empty name, such as "./", and to
  // write past its room; a script or include file that starts as UTF-16 does is refused.
  if (outcome.status != 0 && outcome.status != ENOENT && outcome.status != EILSEQ &&
      outcome.status != EFBIG) {
    std::abort();
  }

  std::size_t written = outcome.console.size();
  for (const auto& [name, bytes] : outcome.files) {
    if (name != "script.txt" && name != "inc") written += bytes.size();
  }
  // A line of a few bytes may reach ten pages with some fixed HTML around it, and each page
  // digit may draw a report: a bounded amount of output per byte read. A value can write up to
  // 64 KiB for each two bytes that name it, so with a $ in the input only the disk's room holds.
  if (input.find('$') == std::string::npos && written > 200 * (outcome.bytes_read + 1) + 8192) {
    std::abort();
  }
  return 0;
}
