#include "platform/file_system.h"

#include <cerrno>

#include "platform/io_status.h"

namespace skarvel {

std::size_t write_fully(ByteSink& sink, std::string_view data, IoStatus& io,
                        std::string_view name) {
  std::size_t done = 0;
  while (done < data.size()) {
    int error_number = 0;
    std::ptrdiff_t n = sink.write(data.data() + done, data.size() - done, error_number);
    if (n <= 0) {
      // A sink that stores nothing without naming an error is treated as an I/O error.
      io.record(n < 0 && error_number != 0 ? error_number : EIO, "writing", name);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace skarvel
