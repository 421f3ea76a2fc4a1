#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/file_system.h"
#include "io/io_status.h"

namespace skarvel {

inline constexpr char cr = 0x0D;
inline constexpr char lf = 0x0A;
inline constexpr char ctrl_z = 0x1A;  // ends the data, even inside a line

// How the lines of a script or include file end, decided by its first line end. A file whose
// first line end is a CR (alone or before an LF) ends its lines at a CR, and an LF alone is an
// ordinary byte; one whose first line end is an LF alone ends them at an LF, and a CR right
// before that LF belongs to the line end. Until a line end has been seen, either may come.
enum class LineEnds : std::uint8_t { Undecided, Cr, Lf };

// A file read byte by byte through a block buffer. A failed read is recorded in the run's
// IoStatus, naming the file by `name`; from then on (and while any failure is pending) the data
// looks ended.
class TextInput {
 public:
  static constexpr std::size_t default_capacity = 64 * 1024;

  // `slack` bytes are allocated past the buffer's end and never filled, for a caller that scans
  // buffered() in fixed-size blocks: it may load up to that many bytes past the view, and must
  // ignore them. `capacity` is at least 3.
  TextInput(std::unique_ptr<ByteSource> source, IoStatus& io, std::string name,
            std::size_t capacity = default_capacity, std::size_t slack = 0);
  ~TextInput();
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  // The next byte without passing it, or -1 at the end of the data or while a failure is
  // pending. A 0x1A byte in the data is returned like any other.
  int peek() {
    if (io_.failed()) return -1;
    if (pos_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_]);
  }
  // The byte after the next one, as peek() gives it; -1 when there is none.
  int peek_second();
  // The next byte, passing it; 0x1A when nothing is left.
  char next_char() {
    int b = peek();
    if (b < 0) return ctrl_z;
    ++pos_;
    return static_cast<char>(b);
  }
  bool at_end() {
    int b = peek();
    return b < 0 || b == ctrl_z;
  }

  // The operations by lines, for scripts and include files; the first line end they meet
  // decides line_ends().
  LineEnds line_ends() const { return line_ends_; }
  // Whether the first line end, in a file whose lines end at a CR, was a CR LF.
  bool first_end_crlf() const { return first_end_crlf_; }
  // Whether a line end, a 0x1A or the end of the data is next.
  bool at_line_end() {
    int b = peek();
    if (b < 0 || b == ctrl_z) return true;
    if (line_ends_ == LineEnds::Cr) return b == cr;
    return line_end_next(b);
  }
  // Passes the line end that is next, if one is.
  void skip_line_end();
  // The buffered bytes in front of the next line end, 0x1A, or the end of the buffer, for the
  // caller to pass(); empty when one of those (or the end of the data) is next. A CR that the
  // buffer ends with, and that an LF may follow, is left for the next view.
  std::string_view span_of_line();
  // Appends the bytes of span_of_line() to `out` until the line end, but no more than `limit`
  // bytes.
  void take_line(std::string& out, std::size_t limit);
  // At least `count` bytes buffered when the data holds them, keeping those not yet passed.
  void look_ahead(std::size_t count);

  // Whether the data starts with a UTF-16 byte order mark (FF FE or FE FF); asked before any
  // byte is passed.
  bool starts_with_utf16_mark() {
    look_ahead(2);
    const std::string_view head = buffered();
    return head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF");
  }

  // The buffered bytes in front of the next `stop` byte, 0x1A, or the end of the buffer, for
  // the caller to pass(); empty when one of those (or the end of the data) is next.
  std::string_view span_until(char stop);

  // The buffered bytes that can be taken before any 0x1A, refilling the buffer when it is used
  // up; empty at the end of the data and while a failure is pending. For callers that copy
  // straight from the buffer. At least slack() allocated bytes follow the view.
  std::string_view buffered() {
    if (peek() < 0) return {};
    return {buffer_.get() + pos_, data_end() - pos_};
  }
  // Passes `count` bytes of buffered().
  void pass(std::size_t count) { pos_ += count; }
  // How many bytes at the start of buffered() hold no zero byte.
  std::size_t bytes_before_zero() {
    if (zero_ < pos_) zero_ = find(0);
    return zero_ - pos_;
  }

  std::size_t slack() const { return slack_; }
  // Whether a read failed or a stop signal ended the data: what was read last may be cut short.
  bool cut_short() const { return cut_short_; }

  // Closes the file; a failure is recorded.
  void close();
  std::optional<FileId> identity() const { return identity_; }

 private:
  // Reads the next block into the buffer, behind the bytes not yet passed.
  bool refill();
  // The line end test for a file whose line ends are LF or not yet decided; `b` is the next
  // byte.
  bool line_end_next(int b);
  // Where the bytes that can be taken end: the first 0x1A at or after pos_, or end_. Found once
  // per block, not once per line; likewise the first zero byte.
  std::size_t data_end() {
    if (data_end_ < pos_) data_end_ = find(ctrl_z);
    return data_end_;
  }
  // The position of the first `byte` at or after pos_, or end_.
  std::size_t find(char byte) const;

  std::unique_ptr<ByteSource> source_;
  IoStatus& io_;
  // Not a vector: its bytes need no zeroing, since only what a read filled is ever looked at.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t slack_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t data_end_ = 0;
  std::size_t zero_ = 0;
  LineEnds line_ends_ = LineEnds::Undecided;
  bool first_end_seen_ = false;
  bool first_end_crlf_ = false;
  bool exhausted_ = false;
  bool cut_short_ = false;
  bool closed_ = false;
  std::optional<FileId> identity_;
  std::string name_;
};

}  // namespace skarvel
