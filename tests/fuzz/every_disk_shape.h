#pragma once

// One fuzz input, run over fresh in-memory disks that differ only in how they cut reads and how
// much a page file buffers. That is never to show: every run must end with the same status,
// console bytes and files, or the input aborts with what differs.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver/run.h"
#include "memory_file_system.h"

namespace skarvel::fuzz {

struct DiskShape {
  std::size_t chunk;
  std::size_t buffer_size;
};

struct Outcome {
  int status = 0;
  std::string console;
  std::map<std::string, std::string> files;
  std::size_t bytes_read = 0;  // the least any shape read, for bounds on the output
};

// Reads of one byte put buffer ends everywhere, short reads of a length taken from the input
// put them at every distance; whole reads let long spans lie in the buffer, where the fast paths
// for lines that lie whole in it run. A tiny write buffer (its size taken from the input too) is
// full at almost every write; the largest one holds most pages a fuzz input makes until the
// close. It is kept below the real 128 KiB because under the sanitizer's allocator every block
// that large costs system calls, which would slow each input down several times.
inline std::vector<DiskShape> disk_shapes(const std::string& input) {
  const unsigned seed = input.empty() ? 0 : static_cast<std::uint8_t>(input[0]);
  const std::size_t short_read = 2 + seed / 16;
  const std::size_t tiny = 1 + seed % 16;
  return {{1 << 20, 32 * 1024}, {1, 4096}, {short_read, tiny}, {1 << 20, tiny}};
}

[[noreturn]] inline void report_difference(const std::string& what, const DiskShape& shape) {
  std::fprintf(stderr, "%s differs with reads of %zu bytes and a write buffer of %zu bytes\n",
               what.c_str(), shape.chunk, shape.buffer_size);
  std::abort();
}

inline std::string first_differing_file(const std::map<std::string, std::string>& a,
                                        const std::map<std::string, std::string>& b) {
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end() || it->second != bytes) return name;
  }
  for (const auto& [name, bytes] : b) {
    if (a.count(name) == 0) return name;
  }
  return {};
}

// What the pages of one input may take: values let a short line write much (a reference of two
// bytes, up to 64 KiB to each page), and the disk's room ends such a run as a full disk would,
// in any shape.
inline constexpr std::size_t write_limit = 16 << 20;

// Runs `words` in every disk shape over `files`; returns the outcome they all share.
inline Outcome run_in_every_shape(const std::vector<std::string>& words,
                                  const std::map<std::string, std::string>& files, bool use_color,
                                  const std::string& input) {
  Outcome first;
  bool have_first = false;
  for (const DiskShape& shape : disk_shapes(input)) {
    skarvel::testing::MemoryFileSystem fs;
    fs.files = files;
    fs.chunk = shape.chunk;
    fs.write_limit = write_limit;
    skarvel::testing::StringSink console;
    skarvel::testing::StringSink errors;
    Outcome o;
    const skarvel::RunSetup setup{.session = {.fs = fs,
                                              .console_out = console,
                                              .error_out = &errors,
                                              .use_color = use_color,
                                              .write_buffer_size = shape.buffer_size}};
    o.status = skarvel::run(words, setup);
    o.console = std::move(console.bytes) + std::move(errors.bytes);
    o.files = std::move(fs.files);
    o.bytes_read = fs.bytes_read.load();
    // Where the room ended depends on how the writes were cut: nothing to compare.
    if (o.status == EFBIG) return o;
    if (!have_first) {
      first = std::move(o);
      have_first = true;
      continue;
    }
    first.bytes_read = std::min(first.bytes_read, o.bytes_read);
    if (o.status != first.status) report_difference("the exit status", shape);
    if (o.console != first.console) report_difference("the console output", shape);
    if (o.files != first.files) {
      report_difference("file \"" + first_differing_file(first.files, o.files) + "\"", shape);
    }
  }
  return first;
}

}  // namespace skarvel::fuzz
