#include "io/io_status.h"

namespace skarvel {

void IoStatus::record(int error_number, std::string_view operation, std::string_view file,
                      std::string_view reason) {
  if (pending_io_error != 0) return;
  pending_io_error = error_number;
  detail.clear();
  if (operation.empty()) return;
  detail += operation;
  detail += ' ';
  detail += file;
  // With no location, or none in a line or include, the place has an empty file and no line is
  // named.
  const LinePlace place = location != nullptr ? location->failure_place() : LinePlace{};
  if (!place.file.empty()) {
    detail += ", line ";
    detail += std::to_string(place.number);
    detail += " of ";
    detail += place.file;
    failed_file = place.file;
    failed_line = place.number;
  }
  if (!reason.empty()) {
    detail += ": ";
    detail += reason;
  }
}

}  // namespace skarvel
