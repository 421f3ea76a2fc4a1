/*
 * Buffers bytes on their way to a ByteSink and writes them out through write_fully on a flush,
 * when the buffer is full, and on close. taken_ counts bytes the sink stored and used_ those still
 * buffered, which lets cut_back return to mark_.
 */
#include "io/output_file.h"

#include <algorithm>

namespace skarvel {

OutputFile::OutputFile(std::unique_ptr<ByteSink> sink, IoStatus& io, std::size_t capacity,
                       std::string name)
    : sink_(std::move(sink)),
      io_(io),
      capacity_(capacity),
      buffer_(new char[capacity]),
      name_(std::move(name)) {
  identity_ = sink_->identity();
}

OutputFile::~OutputFile() {
  close();
}

void OutputFile::flush() {
  if (closed_ || used_ == 0) return;
  std::size_t done = write_fully(*sink_, std::string_view(buffer_.get(), used_), io_, name_);
  taken_ += done;
  // Only a failure leaves bytes unstored; they stay at the buffer's start.
  std::memmove(buffer_.get(), buffer_.get() + done, used_ - done);
  used_ -= done;
}

void OutputFile::write_slow(std::string_view bytes) {
  if (closed_) return;
  flush();
  // A failure while making room means these bytes were never accepted.
  if (io_.failed()) return;
  if (bytes.empty()) return;
  if (bytes.size() <= capacity_ - used_) {
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  } else {
    taken_ += write_fully(*sink_, bytes, io_, name_);
  }
}

void OutputFile::cut_back() {
  if (closed_) return;
  // With taken_ 100, mark_ 120 and used_ 30, the buffer keeps its first 20 bytes.
  if (mark_ >= taken_) {
    used_ = std::min<std::size_t>(used_, static_cast<std::size_t>(mark_ - taken_));
    return;
  }
  used_ = 0;
  // A sink that cannot give bytes back (ESPIPE) leaves taken_ as it was.
  if (sink_->take_back(taken_ - mark_) == 0) taken_ = mark_;
}

void OutputFile::close() {
  if (closed_) return;
  flush();
  closed_ = true;
  if (int e = sink_->close(); e != 0) io_.record(e, "closing", name_);
  buffer_.reset();
  capacity_ = 0;
  used_ = 0;
}

}  // namespace skarvel
