/*
 * Checks HtmlScanner against expected items: a sink turns each reported item into one line of
 * text, and helpers feed a page whole or cut at given offsets, then call finish(). A table of
 * cases covers tags and attributes, value decoding, comments and other markup, raw text elements,
 * svg and math, select, and which attributes the document holds. Further tests check four things:
 * any way of cutting the input gives the same items; long values and names are kept cut at the
 * scanner's bounds; nesting past the tree's bound still leaves foreign content after the right
 * number of end tags; and finish() starts each page afresh.
 */
#include "links/html_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel {
namespace {

// Each item as "OFFSET KIND ELEMENT ATTRIBUTE=VALUE", with " cut" after a cut one and " out"
// after a link or an anchor that the document does not hold.
class Items : public HtmlSink {
 public:
  // Builds the line while the item's views are still valid. kinds is indexed by the enum's value,
  // so its order must follow HtmlItemKind's declaration: Link, Anchor, TextOnly, TagsInside,
  // Cdata. An empty element or attribute adds nothing, so a cdata item reads as just "5 cdata".
  // The value is appended even when it is empty, giving "anchor a id=".
  void take(const HtmlItem& item) override {
    static constexpr const char* kinds[] = {"link", "anchor", "text-only", "tags-inside", "cdata"};
    std::string text = std::to_string(item.offset) + ' ' + kinds[static_cast<int>(item.kind)];
    if (!item.element.empty()) text += ' ' + std::string(item.element);
    if (!item.attribute.empty()) text += ' ' + std::string(item.attribute) + '=';
    text += item.value;
    if (item.cut) text += " cut";
    // Only links and anchors are marked as outside the document; the in_document of a TextOnly,
    // TagsInside or Cdata item is not shown.
    const bool attribute = item.kind == HtmlItemKind::Link || item.kind == HtmlItemKind::Anchor;
    if (attribute && !item.in_document) text += " out";
    list.push_back(text);
  }
  std::vector<std::string> list;
};

// Feeds the page as pieces that end at each offset in cuts, then feeds the rest and finishes. The
// cuts must not go down and must lie within the page: for a 10-byte page, cuts {3, 7} feed bytes
// 0-2, 3-6 and 7-9. A cut of 0, or one equal to the cut before it, feeds an empty piece.
std::vector<std::string> scan_in_pieces(std::string_view page,
                                        const std::vector<std::size_t>& cuts) {
  Items items;
  HtmlScanner scanner(items);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    scanner.feed(page.substr(from, cut - from));
    from = cut;
  }
  scanner.feed(page.substr(from));
  scanner.finish();
  return items.list;
}

// The whole page in one piece: the reference that the cut tests compare against.
std::vector<std::string> scan(std::string_view page) {
  return scan_in_pieces(page, {});
}

// One page and the items it must give, in order.
struct Case {
  std::string_view page;
  std::vector<std::string> items;
};

using namespace std::string_view_literals;

// Offsets count from the page's first byte to the '<' of the tag that holds the item.
const Case cases[] = {
    // Tags and attributes
    {"<a href=x>", {"0 link a href=x"}},
    {"<p>t <A HREF='Y' Id=\"i\">", {"5 link a href=Y", "5 anchor a id=i"}},
    {"<img src = \"p.png\" alt=x><script src=s.js></script>",
     {"0 link img src=p.png", "25 link script src=s.js", "25 text-only script"}},
    {"<a name=n><div name=m id=d>", {"0 anchor a name=n", "10 anchor div id=d"}},
    {"<a href=1 HREF=2 id=3 ID=4>", {"0 link a href=1", "0 anchor a id=3"}},
    {"<a id=i href=h name=n>", {"0 anchor a id=i", "0 link a href=h", "0 anchor a name=n"}},
    {"<a id><a href>", {"0 anchor a id=", "6 link a href="}},
    {"<a href=x/><a/href=y><a href=\"z\"id=w>",
     {"0 link a href=x/", "11 link a href=y", "21 link a href=z", "21 anchor a id=w"}},
    {"<a =x href=y><a hrefx=1 xhref=2 href=3>", {"0 link a href=y", "13 link a href=3"}},
    {"<a href=\"a>b\" id='c\"d'>", {"0 link a href=a>b", "0 anchor a id=c\"d"}},
    {"<a href=a'\"<=`b>", {"0 link a href=a'\"<=`b"}},
    {"</a href=x><a href=y>", {"11 link a href=y"}},
    {"<p id=x", {}},  // cut short by the end of the page
    {"<a href=\"x", {}},
    {"< a href=x><3<a href=y>", {"13 link a href=y"}},
    {"<ab href=x><a\0 href=y>"sv, {"0 link ab href=x", "11 link a\xEF\xBF\xBD href=y"}},
    {"<a hr\0ef=x>"sv, {}},
    // Values
    {"<a href=\"a\r\nb\rc\n\r\">", {"0 link a href=a\nb\nc\n\n"}},
    {"<a href=\"a\0b\">"sv,
     {"0 link a href=a\xEF\xBF\xBD"
      "b"}},
    {"<a href=a&amp;b&lt&gt;>", {"0 link a href=a&b<>"}},
    {"<a href='?a=1&copy=2&copy;&copy3&copy'>",
     {"0 link a href=?a=1&copy=2\xC2\xA9&copy3\xC2\xA9"}},
    {"<a href='&notit; &notin; &notin &not'>",
     {"0 link a href=&notit; \xE2\x88\x89 &notin \xC2\xAC"}},
    {"<a href='&#x41;&#66;&#0067&#X44;'>", {"0 link a href=ABCD"}},
    {"<a href='&#0;&#x110000;&#99999999999;&#xD800;'>",
     {"0 link a href=\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
    {"<a href='&#128;&#x9f;&#x81;&#13;'>", {"0 link a href=\xE2\x82\xAC\xC5\xB8\xC2\x81\r"}},
    {"<a href='&# &#x; &; &&amp &xyz;'>", {"0 link a href=&# &#x; &; && &xyz;"}},
    {"<a href='&CounterClockwiseContourIntegral;&fjlig;&#x1F600;'>",
     {"0 link a href=\xE2\x88\xB3"
      "fj\xF0\x9F\x98\x80"}},
    {"<a href=a&amp;b&notin;c>",
     {"0 link a href=a&b\xE2\x88\x89"
      "c"}},
    // Comments, bogus comments, DOCTYPE, CDATA outside svg and math
    {"<!-- <a href=x> --><a href=y>", {"19 link a href=y"}},
    {"<!--><a href=y>", {"5 link a href=y"}},
    {"<!---><a href=y>", {"6 link a href=y"}},
    {"<!-- --!><a href=y>", {"9 link a href=y"}},
    {"<!-- -- > <a href=x> ---><a href=y>", {"25 link a href=y"}},
    {"<!x <a href=x>><a href=y>", {"15 link a href=y"}},
    {"<?x <a href=x>><a href=y>", {"15 link a href=y"}},
    {"</ x <a href=x>><a href=y>", {"16 link a href=y"}},
    {"</><a href=y>", {"3 link a href=y"}},
    {"<!DOCTYPE html \"<a href=x>\"><a href=y>", {"28 link a href=y"}},
    {"<![CDATA[<a href=x>]]><a href=y>", {"22 link a href=y"}},
    {"<!-- <a href=x>", {}},
    // Text elements
    {"<script><a href=x></script><a href=y>", {"0 text-only script", "27 link a href=y"}},
    {"<SCRIPT></scripts></script\t><a href=y>", {"0 text-only script", "28 link a href=y"}},
    {"<script></script foo=\">\"><a href=y>", {"0 text-only script", "25 link a href=y"}},
    {"<script><!--<script></script>--></script><a href=y>",
     {"0 text-only script", "41 link a href=y"}},
    {"<script><!--<script>--></script><a href=x></script><a href=y>",
     {"0 text-only script", "32 link a href=x", "51 link a href=y"}},
    {"<script><!-- --></script><a href=y>", {"0 text-only script", "25 link a href=y"}},
    {"<script><!--></script><a href=y>", {"0 text-only script", "22 link a href=y"}},
    {"<style><a href=x></style><a href=y>", {"0 text-only style", "25 link a href=y"}},
    {"<title><a href=x></title><a href=y>", {"0 text-only title", "25 link a href=y"}},
    {"<title/><a href=x></title><a href=y>", {"0 text-only title", "26 link a href=y"}},
    {"<textarea><a href=x></textarea/><a href=y>", {"0 text-only textarea", "32 link a href=y"}},
    {"<xmp></xm></xmp ><a href=y>", {"0 text-only xmp", "17 link a href=y"}},
    {"<iframe></iframe><noembed></noembed><noframes></noframes><a href=y>",
     {"0 text-only iframe", "17 text-only noembed", "36 text-only noframes", "57 link a href=y"}},
    {"<noscript><a href=x></noscript>", {"0 tags-inside noscript", "10 link a href=x"}},
    {"<plaintext><a href=x></plaintext><a href=y>", {"0 text-only plaintext"}},
    // svg and math
    {"<svg><style><a href=x></style></svg><style><a href=z></style>",
     {"5 tags-inside style", "12 link a href=x", "36 text-only style"}},
    {"<svg><![CDATA[<a href=x>]]><a href=y></svg>", {"5 cdata", "27 link a href=y"}},
    {"<svg><![CDATA[ ]] > ]]]><a href=y>", {"5 cdata", "24 link a href=y"}},
    {"<math><svg></svg><title></math><title>", {"17 tags-inside title", "31 text-only title"}},
    {"<svg/><title><a href=x>", {"6 text-only title"}},
    // Tags that leave svg and math content, and the places inside it that hold HTML
    {"<svg><p><script>x='<a href=j>'</script><a href=y>",
     {"8 text-only script", "39 link a href=y"}},
    {"<math><font face=x><style><a href=j></style><a href=y>",
     {"19 text-only style", "44 link a href=y"}},
    {"<svg><font><style><a href=x></style></svg>", {"11 tags-inside style", "18 link a href=x"}},
    {"<svg></p><a name=n><style><a href=j></style>", {"9 anchor a name=n", "19 text-only style"}},
    {"<svg><foreignObject><style><a href=j></style></foreignObject><style><a href=k></style>",
     {"20 text-only style", "61 tags-inside style", "68 link a href=k"}},
    {"<math><annotation-xml encoding='Text/HTML'><title><a href=j></title>",
     {"43 text-only title"}},
    {"<math><annotation-xml><title><a href=k></title>",
     {"22 tags-inside title", "29 link a href=k"}},
    {"<math><mi><textarea><a href=j></textarea>", {"10 text-only textarea"}},
    {"<svg><desc><b><svg><title><style><a href=j></style>",
     {"19 tags-inside title", "26 text-only style"}},
    // A select drops the tags it cannot hold, and a table ends it
    {"<select><plaintext><a href=x></select><a href=y>",
     {"8 tags-inside plaintext", "19 link a href=x out", "38 link a href=y"}},
    {"<select><style><p id=s></style></select><style><a href=j></style>",
     {"8 tags-inside style", "15 anchor p id=s out", "40 text-only style"}},
    {"<table><tr><select><td><style><a href=j></style>", {"23 text-only style"}},
    // What the document holds: not a template's contents, not an attribute a second html or
    // body tag gives again, not a name on an svg a
    {"<template><p id=t></template><p id=d>", {"10 anchor p id=t out", "29 anchor p id=d"}},
    {"<html id=a><body id=b><html id=c href=h><body id=e>",
     {"0 anchor html id=a", "11 anchor body id=b", "22 anchor html id=c out", "22 link html href=h",
      "40 anchor body id=e out"}},
    {"<body><body id=x><frameset><p id=after>", {"6 anchor body id=x", "27 anchor p id=after"}},
    {"<svg><a name=s id=i></a></svg><a name=h>",
     {"5 anchor a name=s out", "5 anchor a id=i", "30 anchor a name=h"}},
};

// Each case gets a fresh scanner, so no state carries from one case to the next here, unlike the
// joined page of the next test.
TEST(HtmlScan, ItemsOfEachCase) {
  for (const Case& c : cases) {
    EXPECT_EQ(scan(c.page), c.items) << "page: " << c.page;
  }
}

// The scanner keeps its state between pieces: a page cut anywhere must give the same items.
TEST(HtmlScan, EveryCutGivesTheSameItems) {
  // All the cases joined, each followed by "</plaintext>\n". What the cases do to one another does
  // not matter, since only the whole scan and the cut scans of this one page are compared.
  std::string tricky;
  for (const Case& c : cases)
    tricky += std::string(c.page) + "</plaintext>\n";
  // Two pages that pack constructs whose reading spans several bytes of state: CR LF in values,
  // named and numeric references with and without ';', comment endings, script's escaped comments,
  // CDATA, raw text end tags with attributes, DOCTYPE and bogus comments.
  const std::vector<std::string_view> pages = {
      "<a href=\"a\r\nb\rc&amp;d&notin;e&#x41;&#66&copy=\" ID=x>"
      "<!-- -- --!><!--><script><!--<script></script>--></script><a href=y>"
      "<svg><![CDATA[ ]]]><style></svg><a name=q></svg><title></TITLE ><a id=z>",
      "<p id=one><!DOCTYPE x><!x y><?z ><TextArea>&lt;</textarea foo='>'><a href=&#x1F600;>",
  };
  for (const std::string_view page : pages) {
    const std::vector<std::string> whole = scan(page);
    // An empty reference list would let a scanner that reports nothing pass every comparison
    // below.
    ASSERT_FALSE(whole.empty());
    // One cut at each offset, the two ends included, where one of the two pieces is empty.
    for (std::size_t cut = 0; cut <= page.size(); ++cut) {
      EXPECT_EQ(scan_in_pieces(page, {cut}), whole) << "cut at " << cut << " of " << page;
    }
    // Offsets 1 to size - 1, so every piece is a single byte.
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < page.size(); ++cut)
      every_byte.push_back(cut);
    EXPECT_EQ(scan_in_pieces(page, every_byte), whole) << page;
  }
  // All the cases one after another, cut in pieces of 1 to 13 bytes.
  const std::vector<std::string> whole = scan(tricky);
  // Cuts at every multiple of size, so each piece but perhaps the last holds exactly size bytes.
  for (std::size_t size = 1; size <= 13; ++size) {
    std::vector<std::size_t> cuts;
    for (std::size_t cut = size; cut < tricky.size(); cut += size)
      cuts.push_back(cut);
    EXPECT_EQ(scan_in_pieces(tricky, cuts), whole) << "pieces of " << size;
  }
}

// The first value runs past max_value inside quotes. The second runs past it unquoted, with a
// reference after the bound, which is dropped too. The long element name makes its src item cut
// even though the value is short. A decoded '&' takes one byte of the third value's room, leaving
// max_value - 1 v's after it.
TEST(HtmlScan, LongValuesAndNamesAreKeptCut) {
  const std::string long_value(HtmlScanner::max_value + 10, 'v');
  const std::string long_name(HtmlScanner::max_name + 1, 'n');
  Items items;
  HtmlScanner scanner(items);
  scanner.feed("<a href=\"" + long_value + "\" id=" + long_value + "&amp;>");
  scanner.feed("<" + long_name + " src=s><a href=\"&amp;" + long_value + "\">");
  scanner.finish();
  const std::string kept = long_value.substr(0, HtmlScanner::max_value);
  const std::string tail = "&" + long_value.substr(0, HtmlScanner::max_value - 1);
  // Offsets keep counting across feed() calls. The first tag is 9 bytes of a href=" with its '<',
  // the value, 5 bytes of " id=, the value again, and 6 bytes of &amp;> : 2 * (max_value + 10) +
  // 20.
  const std::uint64_t second = 2 * long_value.size() + 20;
  // The second tag is '<', the name and 7 bytes of " src=s>": the name's length + 8 after where it
  // starts.
  const std::uint64_t third = second + long_name.size() + 8;
  EXPECT_EQ(items.list, (std::vector<std::string>{
                            "0 link a href=" + kept + " cut",
                            "0 anchor a id=" + kept + " cut",
                            std::to_string(second) + " link " +
                                long_name.substr(0, HtmlScanner::max_name) + " src=s cut",
                            std::to_string(third) + " link a href=" + tail + " cut",
                        }));
}

// The tree keeps a bounded number of open elements; past it, the deepest are counted, so that
// as many end tags lead back out, and no fewer.
TEST(HtmlScan, DeepNestingIsCountedPastTheTreesBound) {
  // 5000 triples open 15000 foreign elements and 4990 triples close 14970 of them, so 30 stay open
  // and the first style is still inside svg (tags-inside). The 10 triples after it close the last
  // 30, so the second style is HTML (text-only) and its link is not reported.
  std::string page;
  for (int i = 0; i < 5000; ++i)
    page += "<svg><g><text>";
  for (int i = 0; i < 4990; ++i)
    page += "</text></g></svg>";
  const std::size_t still_svg = page.size();
  page += "<style></style>";
  for (int i = 0; i < 10; ++i)
    page += "</text></g></svg>";
  const std::size_t html = page.size();
  page += "<style><a href=in-the-style></style>";
  EXPECT_EQ(scan(page), (std::vector<std::string>{std::to_string(still_svg) + " tags-inside style",
                                                  std::to_string(html) + " text-only style"}));
}

// finish() ends a page: the next starts at offset 0, in data, outside svg, with no tag pending.
TEST(HtmlScan, FinishStartsAnewPage) {
  // The first page ends inside svg and inside a script's comment. After finish(), the second
  // page's items count from 0 and its style is read as text-only, outside svg. The third page's
  // tag never ends, so it reports nothing. The fourth page's link at offset 0 shows that no
  // half-read tag was carried over.
  Items items;
  HtmlScanner scanner(items);
  scanner.feed("<svg><a href=x><script><!--");
  scanner.finish();
  scanner.feed("<a href=y><style>");
  scanner.finish();
  scanner.feed("<a href=z");
  scanner.finish();
  scanner.feed("<a href=w>");
  scanner.finish();
  EXPECT_EQ(items.list,
            (std::vector<std::string>{"5 link a href=x", "15 tags-inside script", "0 link a href=y",
                                      "10 text-only style", "0 link a href=w"}));
}

}  // namespace
}  // namespace skarvel
