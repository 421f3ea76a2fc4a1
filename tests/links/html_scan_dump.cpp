// Prints what the scanner reports for each file named, in the form the html5lib comparison
// reads: "== N ENCODING" before the N-th file's items (the encoding it is read in, as the link
// check reads a page on the disk, its bytes then scanned in UTF-8), then one line per item,
//   OFFSET KIND ELEMENT ATTRIBUTE VALUE [cut] [out]
// with '\', bytes below 0x20 and 0x7F written as \xNN; "out" marks a link or an anchor that the
// document a browser builds does not hold. Each file is scanned in pieces of many
// sizes; a piece size whose items differ from those of the whole file prints a "!!" line.
//
//   html_scan_dump FILE...

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed_in_pieces.h"
#include "links/html_scan.h"
#include "links/page_encoding.h"

namespace {

const char* kind_name(skarvel::HtmlItemKind kind) {
  switch (kind) {
    case skarvel::HtmlItemKind::Link:
      return "link";
    case skarvel::HtmlItemKind::Anchor:
      return "anchor";
    case skarvel::HtmlItemKind::TextOnly:
      return "text-only";
    case skarvel::HtmlItemKind::TagsInside:
      return "tags-inside";
    case skarvel::HtmlItemKind::Cdata:
      return "cdata";
  }
  return "?";
}

void escape(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += c;
    }
  }
}

class Lines : public skarvel::HtmlSink {
 public:
  void take(const skarvel::HtmlItem& item) override {
    text += std::to_string(item.offset) + ' ' + kind_name(item.kind) + ' ';
    escape(text, item.element);
    text += ' ';
    escape(text, item.attribute);
    text += ' ';
    escape(text, item.value);
    if (item.cut) text += " cut";
    const bool attribute =
        item.kind == skarvel::HtmlItemKind::Link || item.kind == skarvel::HtmlItemKind::Anchor;
    if (attribute && !item.in_document) text += " out";
    text += '\n';
  }
  std::string text;
};

// Piece sizes after one another, from a fixed seed, so that a failure can be repeated.
std::string scan(std::string_view page, std::size_t piece, std::uint32_t seed) {
  Lines lines;
  skarvel::HtmlScanner scanner(lines);
  skarvel::testing::feed_in_pieces(scanner, page, piece, seed, 300);
  return lines.text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "html_scan_dump: cannot read %s\n", argv[i]);
      return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t mark = 0;
    std::optional<skarvel::PageEncoding> encoding = skarvel::declared_encoding(bytes, mark);
    if (!encoding.has_value()) {
      skarvel::Utf8Check check;
      check.feed(bytes);
      encoding =
          check.valid_at_end() ? skarvel::PageEncoding::Utf8 : skarvel::PageEncoding::Windows1252;
    }
    // A UTF-8 byte order mark stays, as the text html5lib is given keeps it.
    if (*encoding == skarvel::PageEncoding::Utf8) mark = 0;
    skarvel::PageDecoder decoder(*encoding);
    std::string page;
    decoder.decode(std::string_view(bytes).substr(mark), page);
    decoder.finish(page);
    const std::string whole = scan(page, page.size() + 1, 0);
    out += "== " + std::to_string(i - 1) + ' ' + std::string(skarvel::encoding_name(*encoding)) +
           '\n' + whole;
    // 0 stands for sizes that change from piece to piece.
    for (const std::size_t piece : {1U, 2U, 3U, 7U, 64U, 4096U, 0U}) {
      if (scan(page, piece, static_cast<std::uint32_t>(i)) != whole) {
        out += "!! pieces of " + (piece == 0 ? std::string("changing") : std::to_string(piece)) +
               " bytes give other items\n";
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
