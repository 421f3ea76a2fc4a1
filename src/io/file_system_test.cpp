#include "io/file_system.h"

#include <gtest/gtest.h>

#include <string>

namespace skarvel {
namespace {

TEST(CutText, ByBytesOrBeforeTheLetterACutWouldSplit) {
  const struct {
    std::string_view text;
    std::size_t limit;
    std::string_view bytes;
    std::string_view letters;
  } cases[] = {
      {"abcdef", 4, "abcd", "abcd"},
      {"abc", 4, "abc", "abc"},
      {"a\xC3\xBC\xC3\xBC", 4, "a\xC3\xBC\xC3", "a\xC3\xBC"},
      {"a\xC3\xBC\xC3\xBC", 3, "a\xC3\xBC", "a\xC3\xBC"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 2, "\xE2\x82", ""},
      {"\xF0\x9F\x98\x80x", 3, "\xF0\x9F\x98", ""},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Not UTF-8 as a whole (a byte of Windows-1252 at the end): cut by bytes.
      {"\xC3\xBC\xC3\xBC\xE9", 3, "\xC3\xBC\xC3", "\xC3\xBC\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_text(c.text, c.limit, false), c.bytes) << c.text << " " << c.limit;
    EXPECT_EQ(cut_text(c.text, c.limit, true), c.letters) << c.text << " " << c.limit;
  }
}

// Whether the text after a two-byte letter is UTF-8 decides whether a cut inside that letter
// goes back to its start.
TEST(CutText, OnlyValidUtf8IsCutBetweenLetters) {
  const struct {
    std::string_view after;
    bool utf8;
  } cases[] = {
      {"\xE0\xA0\x80", true},       // U+0800, the first three-byte letter
      {"\xED\x9F\xBF", true},       // U+D7FF, the last before the surrogates
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // an overlong '/'
      {"\xE0\x9F\xBF", false},      // an overlong U+07FF
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xBC", false},  // a continuation byte alone
      {"\xC3", false},  // a letter cut short at the end
      {"\xE2\x82", false},
      {"\xE2\x82x", false},
  };
  for (const auto& c : cases) {
    const std::string text = "\xC3\xBC" + std::string(c.after);
    EXPECT_EQ(cut_text(text, 1, true), c.utf8 ? "" : "\xC3") << c.after;
  }
}

}  // namespace
}  // namespace skarvel
