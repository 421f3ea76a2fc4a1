#include "script/text_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace skarvel {

namespace {

// The offset of the first `byte` among the `size` bytes at `begin`, or `size` when there is none.
std::size_t offset_of(const char* begin, char byte, std::size_t size) {
  const void* hit = std::memchr(begin, byte, size);
  return hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - begin) : size;
}

}  // namespace

TextInput::TextInput(std::unique_ptr<ByteSource> source, IoStatus& io, std::string name,
                     std::size_t capacity, std::size_t slack)
    : source_(std::move(source)),
      io_(io),
      buffer_(new char[capacity + slack]),
      capacity_(capacity),
      slack_(slack),
      name_(std::move(name)) {
  identity_ = source_->identity();
}

TextInput::~TextInput() {
  close();
}

bool TextInput::refill() {
  if (exhausted_ || closed_) return false;
  if (io_.signal() != 0) {
    // The data looks ended, and the run stops at its next check point.
    io_.record(EINTR, "reading", name_);
    cut_short_ = true;
    return false;
  }
  // The bytes not yet passed move to the front; usually there are none.
  const std::size_t keep = end_ - pos_;
  if (keep == capacity_) return false;
  if (keep > 0) std::memmove(buffer_.get(), buffer_.get() + pos_, keep);
  pos_ = 0;
  end_ = keep;
  int error_number = 0;
  std::ptrdiff_t n = source_->read(buffer_.get() + keep, capacity_ - keep, error_number);
  if (n > 0) end_ += static_cast<std::size_t>(n);
  data_end_ = find(ctrl_z);
  zero_ = find(0);
  if (n <= 0) {
    exhausted_ = true;
    if (n < 0) {
      io_.record(error_number != 0 ? error_number : EIO, "reading", name_);
      cut_short_ = true;
    } else if (io_.signal() != 0) {
      // An end that a stop brought (a writer that gave up on the signal) is no end of the data.
      io_.record(EINTR, "reading", name_);
      cut_short_ = true;
    }
    return false;
  }
  return true;
}

std::size_t TextInput::find(char byte) const {
  return pos_ + offset_of(buffer_.get() + pos_, byte, end_ - pos_);
}

int TextInput::peek_second() {
  if (peek() < 0) return -1;
  look_ahead(2);
  if (io_.failed() || end_ - pos_ < 2) return -1;
  return static_cast<unsigned char>(buffer_[pos_ + 1]);
}

void TextInput::look_ahead(std::size_t count) {
  while (end_ - pos_ < count && !io_.failed() && refill()) {
  }
}

bool TextInput::line_end_next(int b) {
  if (line_ends_ == LineEnds::Undecided) {
    if (b != cr && b != lf) return false;
    line_ends_ = b == cr ? LineEnds::Cr : LineEnds::Lf;
    return true;
  }
  return b == lf || (b == cr && peek_second() == lf);
}

void TextInput::skip_line_end() {
  if (!at_line_end()) return;
  const int b = peek();
  if (b < 0 || b == ctrl_z) return;
  ++pos_;
  if (line_ends_ == LineEnds::Cr) {
    // Every first line end passes here: a line that ends at a CR LF is passed in one step only
    // once the file's line ends are decided.
    const bool crlf = peek() == lf;
    if (crlf) ++pos_;
    if (!first_end_seen_) first_end_crlf_ = crlf;
    first_end_seen_ = true;
  } else if (b == cr) {
    ++pos_;  // the LF that at_line_end() found behind it
  }
}

std::string_view TextInput::span_of_line() {
  if (peek() < 0) return {};
  const char* begin = buffer_.get() + pos_;
  const std::size_t avail = data_end() - pos_;
  if (line_ends_ == LineEnds::Cr) return {begin, offset_of(begin, cr, avail)};
  if (line_ends_ == LineEnds::Undecided) {
    const std::size_t before_cr = offset_of(begin, cr, avail);
    if (const std::size_t before_lf = offset_of(begin, lf, before_cr); before_lf < before_cr) {
      line_ends_ = LineEnds::Lf;
      return {begin, before_lf};
    }
    if (before_cr < avail) line_ends_ = LineEnds::Cr;
    return {begin, before_cr};
  }
  if (std::size_t n = offset_of(begin, lf, avail); n < avail) {
    if (n > 0 && begin[n - 1] == cr) --n;
    return {begin, n};
  }
  // A CR at the buffer's end may begin a CR LF: it waits until the next byte is known.
  if (avail == 0 || begin[avail - 1] != cr || data_end() < end_) return {begin, avail};
  if (avail > 1) return {begin, avail - 1};
  if (peek_second() == lf) return {};
  return {buffer_.get() + pos_, 1};
}

void TextInput::take_line(std::string& out, std::size_t limit) {
  while (out.size() < limit) {
    const std::string_view span = span_of_line();
    if (span.empty()) return;
    const std::size_t n = std::min(span.size(), limit - out.size());
    out.append(span.data(), n);
    pos_ += n;
  }
}

std::string_view TextInput::span_until(char stop) {
  if (peek() < 0) return {};
  const char* begin = buffer_.get() + pos_;
  return {begin, offset_of(begin, stop, data_end() - pos_)};
}

void TextInput::close() {
  if (closed_) return;
  closed_ = true;
  if (int e = source_->close(); e != 0) io_.record(e, "closing", name_);
}

}  // namespace skarvel
