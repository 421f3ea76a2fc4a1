#pragma once

#include <cstdint>
#include <span>

namespace skarvel {

// One Windows error code and the C library's error number that stands for it.
struct WindowsError {
  std::uint32_t code;
  int error_number;
};

// Every Windows error a file operation may meet, with the error number the POSIX build reports
// for the same failure, so that the failure report, its text and the exit status agree.
std::span<const WindowsError> windows_errors();

// The error number for `code` (GetLastError()); EIO for a code the table does not know.
int error_number_of(std::uint32_t code);

}  // namespace skarvel
