#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/file_system.h"
#include "io/io_status.h"

namespace skarvel {

// How many bytes a page gathers before it writes them out.
inline constexpr std::size_t default_write_buffer_size = 128 * 1024;

// Sees the bytes written to a file, in order, as they are written: the link check reads the
// pages so, never the files afterwards.
class ByteTap {
 public:
  virtual ~ByteTap() = default;
  virtual void take(std::string_view bytes) = 0;
};

// Gives each page file a run creates or continues the tap that watches its bytes.
class PageTaps {
 public:
  virtual ~PageTaps() = default;
  // The tap of the page file `id`, named `name` by its d line and `system_name` on the disk;
  // the same tap for a file the run wrote before.
  virtual ByteTap& page_created(std::string_view name, std::string_view system_name, FileId id) = 0;
};

// How the lines of a page or a script end.
enum class OutputLineEnds { CrLf, Lf };

// A line end's bytes as values: a caller that writes many lines keeps them in registers, where a
// line end read through a pointer would be read again after every write into a buffer.
struct LineEnd {
  char first = '\r';
  char last = '\n';
  std::size_t size = 2;
  static constexpr LineEnd of(OutputLineEnds ends) {
    return ends == OutputLineEnds::Lf ? LineEnd{'\n', '\n', 1} : LineEnd{};
  }
  std::string_view bytes() const { return {&first, size}; }
};

// A file written through a buffer of its own. Failures go to the run's IoStatus; while it is
// set, writes are dropped. Bytes accepted before a failure stay buffered and are tried once
// more by close(), so nothing accepted is lost while the file system allows it. A failure names
// the file by `name`.
class OutputFile {
 public:
  OutputFile(std::unique_ptr<ByteSink> sink, IoStatus& io, std::size_t capacity, std::string name);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes) {
    if (io_.failed() || closed_ || bytes.empty()) return;
    if (bytes.size() <= capacity_ - used_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    write_slow(bytes);
  }
  // From now on, write_line() ends lines with `ends`.
  void end_lines_with(OutputLineEnds ends) { line_end_ = LineEnd::of(ends); }
  // `bytes` and the line end, with one test for room: every whole line of a page comes through
  // here.
  // A closed file has no room left, so the test for room also keeps it from taking bytes.
  void write_line(std::string_view bytes) {
    if (!io_.failed()) append_line(bytes);
  }
  // write_line for a caller that has found no failure pending, once for many files.
  void append_line(std::string_view bytes) {
    const LineEnd end = line_end_;
    if (bytes.size() + 2 <= capacity_ - used_) {
      char* at = buffer_.get() + used_;
      // An empty view may hold no pointer at all, which memcpy must not see.
      if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
      // Both bytes go in, whatever the line end: the room is there, and no branch is taken.
      at[bytes.size()] = end.first;
      at[bytes.size() + 1] = end.last;
      used_ += bytes.size() + end.size;
      return;
    }
    write_slow(bytes);
    write(end.bytes());
  }

  // Room for `count` bytes to be put straight into the buffer, then taken by commit(); null
  // when a failure is pending or the buffer lacks the room (write() then finds its way).
  char* room(std::size_t count) {
    return !io_.failed() && count <= capacity_ - used_ ? buffer_.get() + used_ : nullptr;
  }
  void commit(std::size_t count) { used_ += count; }

  // Keeps `tap` (which must outlive the file) with the file, for its writers to show it the
  // bytes they write: the file's own writes pay no test for it.
  void watch(ByteTap* tap) { tap_ = tap; }
  ByteTap* tap() const { return tap_; }

  // Writes out the buffer; a failure is recorded and the unwritten bytes are kept.
  void flush();
  // Flushes (even while a failure is pending) and closes; safe to call twice.
  void close();
  bool is_closed() const { return closed_; }
  // Remembers how much the file has accepted, for cut_back().
  void mark() { mark_ = taken_ + used_; }
  // Gives up what was accepted since mark(): dropped from the buffer, and taken back from the
  // disk where the file allows it.
  void cut_back();
  const std::optional<FileId>& identity() const { return identity_; }
  std::string_view line_end() const { return line_end_.bytes(); }

 private:
  void write_slow(std::string_view bytes);

  std::unique_ptr<ByteSink> sink_;
  IoStatus& io_;
  std::size_t capacity_;
  // A plain array, not a string: appending is one memcpy, with no call into the library.
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  LineEnd line_end_;
  std::uint64_t taken_ = 0;  // bytes the sink has stored
  std::uint64_t mark_ = 0;
  std::optional<FileId> identity_;
  bool closed_ = false;
  std::string name_;
  ByteTap* tap_ = nullptr;
};

}  // namespace skarvel
