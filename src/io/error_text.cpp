#include "io/error_text.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace skarvel {

namespace {

struct Text {
  int error_number;
  std::string_view text;
};

// Each C library words some errors its own way (Windows' says "Not enough space" where glibc
// says "Cannot allocate memory"), so the failure report of a run would read differently from
// system to system. These are every error the file operations of a run can end with, on POSIX
// or through the Windows error table, in glibc's words.
constexpr Text texts[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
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
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EPIPE, "Broken pipe"},
    {ENAMETOOLONG, "File name too long"},
    {ENOLCK, "No locks available"},
    {ENOTEMPTY, "Directory not empty"},
    {ELOOP, "Too many levels of symbolic links"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    // The server of --serve, whose port or address cannot be had.
    {EADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
};

}  // namespace

std::string error_text(int error_number) {
  for (const Text& t : texts) {
    if (t.error_number == error_number) return std::string(t.text);
  }
  return std::strerror(error_number);
}

}  // namespace skarvel
