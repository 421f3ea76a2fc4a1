#include "io/error_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace skarvel
