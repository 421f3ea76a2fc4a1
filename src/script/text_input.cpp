#include "script/text_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace skarvel {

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
    return false;
  }
  int error_number = 0;
  std::ptrdiff_t n = source_->read(buffer_.get(), capacity_, error_number);
  if (n <= 0) {
    exhausted_ = true;
    if (n < 0) io_.record(error_number != 0 ? error_number : EIO, "reading", name_);
    return false;
  }
  pos_ = 0;
  end_ = static_cast<std::size_t>(n);
  data_end_ = find(ctrl_z);
  zero_ = find(0);
  return true;
}

std::size_t TextInput::find(char byte) const {
  const void* hit = std::memchr(buffer_.get() + pos_, byte, end_ - pos_);
  return hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.get())
                        : end_;
}

void TextInput::skip_line_end() {
  for (;;) {
    int b = peek();
    if (b < 0 || b == ctrl_z) return;
    ++pos_;
    if (b == cr) {
      if (peek() == lf) ++pos_;
      return;
    }
  }
}

std::string_view TextInput::span_until(char stop) {
  if (peek() < 0) return {};
  const char* begin = buffer_.get() + pos_;
  const std::size_t avail = data_end() - pos_;
  const void* hit = std::memchr(begin, stop, avail);
  return {begin,
          hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - begin) : avail};
}

void TextInput::take_until(char stop, std::string& out, std::size_t limit) {
  while (out.size() < limit) {
    const std::string_view span = span_until(stop);
    if (span.empty()) return;
    const std::size_t n = std::min(span.size(), limit - out.size());
    out.append(span.data(), n);
    pos_ += n;
  }
}

void TextInput::close() {
  if (closed_) return;
  closed_ = true;
  if (int e = source_->close(); e != 0) io_.record(e, "closing", name_);
}

}  // namespace skarvel
