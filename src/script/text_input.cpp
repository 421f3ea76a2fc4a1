#include "script/text_input.h"

#include <cerrno>
#include <cstring>

namespace skarvel {

TextInput::TextInput(std::unique_ptr<ByteSource> source, IoStatus& io, std::size_t capacity)
    : source_(std::move(source)), io_(io), buffer_(capacity) {
  identity_ = source_->identity();
}

TextInput::~TextInput() {
  close();
}

bool TextInput::refill() {
  if (exhausted_ || closed_) return false;
  int error_number = 0;
  std::ptrdiff_t n = source_->read(buffer_.data(), buffer_.size(), error_number);
  if (n <= 0) {
    exhausted_ = true;
    if (n < 0) io_.record(error_number != 0 ? error_number : EIO);
    return false;
  }
  pos_ = 0;
  end_ = static_cast<std::size_t>(n);
  return true;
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
    const char* begin = buffer_.data() + pos_;
    std::size_t avail = end_ - pos_;
    const char* hit = static_cast<const char*>(std::memchr(begin, stop, avail));
    std::size_t span = hit != nullptr ? static_cast<std::size_t>(hit - begin) : avail;
    if (const void* z = std::memchr(begin, ctrl_z, span); z != nullptr) {
      span = static_cast<std::size_t>(static_cast<const char*>(z) - begin);
      out.append(begin, span);
      pos_ += span;
      return false;
    }
    out.append(begin, span);
    pos_ += span;
    if (hit != nullptr) return true;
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
