#include "io/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace skarvel {
namespace {

// On Linux the report keeps the system's own words for every number, byte for byte.
TEST(ErrorText, GlibcsOwnWordsForEveryNumber) {
#ifdef __GLIBC__
  for (int n = -1; n < 200; ++n)
    EXPECT_EQ(error_text(n), std::strerror(n)) << "error " << n;
#else
  GTEST_SKIP() << "not the GNU C library";
#endif
}

// The errors a run reports most, in the same words on every system; several are worded
// otherwise by other C libraries.
TEST(ErrorText, SameWordsOnEverySystem) {
  const struct {
    int error_number;
    const char* text;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {EINTR, "Interrupted system call"},
      {EAGAIN, "Resource temporarily unavailable"},
      {ENOMEM, "Cannot allocate memory"},
      {EACCES, "Permission denied"},
      {EBUSY, "Device or resource busy"},
      {EISDIR, "Is a directory"},
      {EMFILE, "Too many open files"},
      {ENOSPC, "No space left on device"},
      {ESPIPE, "Illegal seek"},
      {ENAMETOOLONG, "File name too long"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(c.error_number), c.text) << "error " << c.error_number;
}

}  // namespace
}  // namespace skarvel
