/*
 * Checks read_segment over decoded and refused segments, what it leaves in `decoded`, and the
 * status codes of some refusals.
 */
#include "links/served_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace skarvel {
namespace {

using namespace std::string_view_literals;

TEST(ServedPath, ASegmentIsDecodedThenRefusedForWhatItHolds) {
  using enum ServeRefusal;
  struct Case {
    std::string_view raw;
    ServeRefusal refusal;
    std::string_view decoded;  // where no refusal comes before the decoding ends
  };
  // The last case shows that a 400 refusal found inside the name wins over the 403 of its leading
  // dot.
  const Case cases[] = {
      {"a%20b.htm", None, "a b.htm"},
      {"caf%C3%A9", None, "caf\xC3\xA9"},
      {"a..b", None, "a..b"},
      {"", EmptySegment, ""},
      {"a%2", BrokenEscape, ""},
      {"a%g0", BrokenEscape, ""},
      {".", DotSegment, "."},
      {"%2e%2E", DotSegment, ".."},
      {"a%00b", ControlByte, "a\0b"sv},
      {"a%7Fb", ControlByte,
       "a\x7F"
       "b"},
      {"sub%2fa.txt", EscapedSlash, "sub/a.txt"},
      {"a%5Cb", Backslash, "a\\b"},
      {"c:x", Colon, "c:x"},
      {".hidden", DotName, ".hidden"},
      {"%2Egit", DotName, ".git"},
      // A path no browser sends for a file comes before a name that is not served.
      {".a%2Fb", EscapedSlash, ".a/b"},
  };
  for (const Case& c : cases) {
    // Starting with text in `decoded` shows that read_segment clears it on every path, the empty
    // segment and broken escapes included.
    std::string decoded = "left over";
    EXPECT_EQ(read_segment(c.raw, decoded), c.refusal) << c.raw;
    EXPECT_EQ(decoded, c.decoded) << c.raw;
  }
  // None maps to 0, which is no status at all; the server side treats it as nothing to refuse.
  EXPECT_EQ(refusal_status(None), 0);
  EXPECT_EQ(refusal_status(EscapedSlash), 400);
  EXPECT_EQ(refusal_status(DotName), 403);
  EXPECT_EQ(refusal_status(OutsideFolder), 403);
  EXPECT_EQ(refusal_status(NotRegularFile), 403);
}

}  // namespace
}  // namespace skarvel
