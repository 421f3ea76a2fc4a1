/*
 * Checks the Windows error table against what the POSIX build reports. The first test writes
 * Linux's numbers out as literals, so any change to the table that shifts a number fails here, as
 * does a change to the EIO given for an unknown code. The second test checks that no code appears
 * twice in windows_errors(). The third test checks that error_text() gives glibc's wording for
 * every number the table can give, so each new error number in the table also needs its wording in
 * the map below.
 */
#include "platform/windows/windows_errors.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "io/error_text.h"

namespace skarvel {
namespace {

// The numbers are Linux's, written out: a failure must end with the same status on both systems.
TEST(WindowsErrors, CommonFailuresGetThePosixNumbers) {
  const struct {
    DWORD code;
    int error_number;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 2},
      {ERROR_PATH_NOT_FOUND, 2},
      {ERROR_INVALID_NAME, 2},
      {ERROR_ACCESS_DENIED, 13},
      {ERROR_SHARING_VIOLATION, 13},
      {ERROR_TOO_MANY_OPEN_FILES, 24},
      {ERROR_DISK_FULL, 28},
      {ERROR_HANDLE_DISK_FULL, 28},
      {ERROR_WRITE_PROTECT, 30},
      {ERROR_LOCK_VIOLATION, 11},
      {ERROR_NOT_ENOUGH_MEMORY, 12},
      {ERROR_INVALID_HANDLE, 9},
      {ERROR_NO_DATA, 32},
      {ERROR_BROKEN_PIPE, 32},
      {ERROR_FILE_TOO_LARGE, 27},
      {ERROR_OPERATION_ABORTED, 4},
      {ERROR_CRC, 5},
      {ERROR_DIRECTORY, 20},
      {0x7FFF, 5},  // a code the table does not know: an I/O error
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_number_of(c.code), c.error_number) << "Windows error " << c.code;
  }
}

TEST(WindowsErrors, EachCodeOnce) {
  std::set<std::uint32_t> seen;
  // insert's second is false when the code was already seen; error_number_of() returns the first
  // match, so a repeated code's later number would never be reached.
  for (const WindowsError& e : windows_errors()) {
    EXPECT_TRUE(seen.insert(e.code).second) << "Windows error " << e.code << " twice";
  }
}

// Every number the table gives is reported in glibc's words, not in those of Windows' C library.
TEST(WindowsErrors, ReportedInTheWordsOfThePosixBuild) {
  const std::map<int, std::string> glibc = {
      {EPERM, "Operation not permitted"},
      {ENOENT, "No such file or directory"},
      {EINTR, "Interrupted system call"},
      {EIO, "Input/output error"},
      {EBADF, "Bad file descriptor"},
      {EAGAIN, "Resource temporarily unavailable"},
      {ENOMEM, "Cannot allocate memory"},
      {EACCES, "Permission denied"},
      {EFAULT, "Bad address"},
      {EBUSY, "Device or resource busy"},
      {EEXIST, "File exists"},
      {EXDEV, "Invalid cross-device link"},
      {ENODEV, "No such device"},
      {ENOTDIR, "Not a directory"},
      {EINVAL, "Invalid argument"},
      {EMFILE, "Too many open files"},
      {EFBIG, "File too large"},
      {ENOSPC, "No space left on device"},
      {EROFS, "Read-only file system"},
      {EPIPE, "Broken pipe"},
      {ENAMETOOLONG, "File name too long"},
      {ENOLCK, "No locks available"},
      {ENOTEMPTY, "Directory not empty"},
      {ELOOP, "Too many levels of symbolic links"},
      {EILSEQ, "Invalid or incomplete multibyte or wide character"},
  };
  for (const WindowsError& e : windows_errors()) {
    const auto expected = glibc.find(e.error_number);
    // ASSERT stops the test at the first number with no known wording, so the entries after it go
    // unchecked until it is added.
    ASSERT_NE(expected, glibc.end()) << "no wording known for error " << e.error_number;
    EXPECT_EQ(error_text(e.error_number), expected->second);
  }
}

}  // namespace
}  // namespace skarvel
