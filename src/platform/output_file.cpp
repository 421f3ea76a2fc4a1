/*
 * Buffers writes to a ByteSink up to a fixed capacity and records failures in the shared IoStatus;
 * writes larger than the buffer go straight to the sink, and close flushes before closing the
 * sink, once.
 */
#include "platform/output_file.h"

namespace skarvel {

OutputFile::OutputFile(std::unique_ptr<ByteSink> sink, IoStatus& io, std::size_t capacity)
    : sink_(std::move(sink)), io_(io), capacity_(capacity) {
  buffer_.reserve(capacity_);
  identity_ = sink_->identity();
}

OutputFile::~OutputFile() {
  close();
}

void OutputFile::flush() {
  if (closed_ || buffer_.empty()) return;
  std::size_t done = write_fully(*sink_, buffer_, io_);
  // Only the bytes that were written leave the buffer; after a failure the rest stay.
  buffer_.erase(0, done);
}

void OutputFile::write_slow(std::string_view bytes) {
  flush();
  // A failure while making room means these bytes were never accepted.
  if (io_.failed()) return;
  if (bytes.size() <= capacity_) {
    buffer_.append(bytes);
  } else {
    write_fully(*sink_, bytes, io_);
  }
}

void OutputFile::close() {
  if (closed_) return;
  flush();
  // Set after the flush, because flush does nothing once closed_ is true.
  closed_ = true;
  if (int e = sink_->close(); e != 0) io_.record(e);
  buffer_.clear();
  buffer_.shrink_to_fit();
}

}  // namespace skarvel
