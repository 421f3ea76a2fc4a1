#include "script/text_input.h"

#include <cerrno>
#include <cstring>

namespace skarvel {

TextInput::TextInput(std::unique_ptr<ByteSource> source, IoStatus& io, std::size_t capacity,
                     std::size_t slack)
    : source_(std::move(source)),
      io_(io),
      buffer_(new char[capacity + slack]),
      capacity_(capacity),
      slack_(slack) {
  identity_ = source_->identity();
}

TextInput::~TextInput() {
  close();
}

bool TextInput::refill() {
  if (exhausted_ || closed_) return false;
  int error_number = 0;
  std::ptrdiff_t n = source_->read(buffer_.get(), capacity_, error_number);
  if (n <= 0) {
    exhausted_ = true;
    if (n < 0) io_.record(error_number != 0 ? error_number : EIO);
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

bool TextInput::take_until(char stop, std::string& out) {
  while (peek() >= 0) {
    const std::size_t limit = data_end();
    const char* begin = buffer_.get() + pos_;
    const std::size_t avail = limit - pos_;
    const char* hit = static_cast<const char*>(std::memchr(begin, stop, avail));
    const std::size_t span = hit != nullptr ? static_cast<std::size_t>(hit - begin) : avail;
    out.append(begin, span);
    pos_ += span;
    if (hit != nullptr) return true;
    if (limit < end_) return false;  // in front of a 0x1A
  }
  return false;
}

bool TextInput::take_through(char stop, std::string& out) {
  if (!take_until(stop, out)) return false;
  out.push_back(stop);
  ++pos_;
  return true;
}

void TextInput::close() {
  if (closed_) return;
  closed_ = true;
  if (int e = source_->close(); e != 0) io_.record(e);
}

}  // namespace skarvel
