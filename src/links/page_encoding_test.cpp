/*
 * Tests the three services of page_encoding.h: declared_encoding reading a byte order mark or a
 * meta from a page's head, PageDecoder giving the same UTF-8 however its input is split, and
 * Utf8Check rejecting bytes that are no UTF-8 even when they arrive one byte at a time. Each test
 * runs a table of cases through one loop, and the stream message names the failing case.
 */
#include "links/page_encoding.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel {
namespace {

using namespace std::string_view_literals;

TEST(PageEncoding, IsWhatTheMarkOrTheMetaDeclares) {
  using enum PageEncoding;
  struct Case {
    std::string_view head;
    std::optional<PageEncoding> encoding;
    std::size_t mark;
  };
  // The mark case carries a meta that names another encoding, and the expected result follows the
  // mark with a size of 3, so a mark wins over any meta after it. The last case puts its meta
  // after more than encoding_head bytes of spaces, so the meta lies outside what is read and
  // nothing is found.
  const Case cases[] = {
      {"\xEF\xBB\xBF<meta charset=latin1>", Utf8, 3},
      {"\xFF\xFE<\0"sv, Utf16Le, 2},
      {"\xFE\xFF\0<"sv, Utf16Be, 2},
      {"<p>caf\xE9", std::nullopt, 0},
      {"<meta charset=\"ISO-8859-1\">", Windows1252, 0},
      {"<META CHARSET = ' utf-8 '>", Utf8, 0},
      {"<meta charset=utf-16le>", Utf8, 0},  // a meta in ASCII holds no UTF-16
      {"<meta charset=shift_jis>", Other, 0},
      {"<meta http-equiv=Content-Type content='text/html; charset=windows-1252'>", Windows1252, 0},
      {"<meta content='text/html; charset=windows-1252'>", std::nullopt, 0},  // no pragma
      {"<!-- <meta charset=latin1> --><meta charset=utf-8>", Utf8, 0},
      {"<p title='<meta charset=latin1>'><meta charset=utf-8>", Utf8, 0},
      {"<metax charset=latin1>", std::nullopt, 0},
      {std::string_view("<p>"
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "                                                                "
                        "<meta charset=latin1>"),
       std::nullopt, 0},  // past the first 1024 bytes
  };
  for (const Case& c : cases) {
    // Starting at 99 rather than 0 shows that declared_encoding writes 0 to `mark` itself when a
    // page has no byte order mark, instead of leaving it as it was.
    std::size_t mark = 99;
    EXPECT_EQ(declared_encoding(c.head, mark), c.encoding) << c.head;
    EXPECT_EQ(mark, c.mark) << c.head;
  }
}

// The same UTF-8 whatever the pieces, a surrogate pair or a unit split between them too.
TEST(PageEncoding, DecodesToUtf8InPiecesOfAnySize) {
  using enum PageEncoding;
  struct Case {
    PageEncoding encoding;
    std::string_view bytes;
    std::string_view utf8;
  };
  const Case cases[] = {
      {Windows1252, "caf\xE9 \x80\x81\x9F", "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81\xC5\xB8"},
      {Utf16Le, "i\0d\0=\0\xE9\0\x3D\xD8\x00\xDE"sv, "id=\xC3\xA9\xF0\x9F\x98\x80"},
      {Utf16Be, "\0i\xD8\x3D\0x\xDC\x00\0"sv, "i\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"},
      {Utf8, "caf\xC3\xA9\xFF", "caf\xC3\xA9\xFF"},
  };
  for (const Case& c : cases) {
    // Every piece size from 1 byte to the whole input is tried, so every split point occurs:
    // inside a UTF-16 unit, between the two halves of a surrogate pair, and inside a multi-byte
    // sequence. A new decoder for each size keeps an odd byte or a pending surrogate from one run
    // out of the next.
    for (std::size_t piece = 1; piece <= c.bytes.size(); ++piece) {
      PageDecoder decoder(c.encoding);
      std::string out;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece)
        decoder.decode(c.bytes.substr(at, piece), out);
      // Without finish, an odd byte or a high surrogate still pending at the end would add nothing
      // to `out`; the UTF-16 inputs that end short need it to match the expected text.
      decoder.finish(out);
      EXPECT_EQ(out, c.utf8) << encoding_name(c.encoding) << " in pieces of " << piece;
    }
  }
}

// Each bad input is fed one byte per call, so the check has to carry its state between calls.
TEST(PageEncoding, Utf8CheckFindsWhatIsNoUtf8WhereverThePiecesEnd) {
  const std::string_view cases[] = {"caf\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                    "a\xFF"};
  for (const std::string_view bytes : cases) {
    Utf8Check check;
    for (const char c : bytes)
      check.feed(std::string_view(&c, 1));
    // valid_at_end, not valid, is needed here because an input that stops inside a sequence has
    // broken no rule yet and fails only at the end.
    EXPECT_FALSE(check.valid_at_end()) << bytes;
  }
  Utf8Check check;
  // The sequence begun by the last byte of this feed is completed by the first byte of the next,
  // so it is accepted, and the four-byte sequence after it ends whole.
  check.feed("caf\xC3");
  check.feed("\xA9 \xF0\x9F\x98\x80");
  EXPECT_TRUE(check.valid_at_end());
}

}  // namespace
}  // namespace skarvel
