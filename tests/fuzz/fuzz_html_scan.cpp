// Scans whatever bytes the fuzzer makes, whole and in pieces of many sizes, which must all give
// the same items, and checks what every item must be: at a '<' of the input that starts its tag,
// tags in the order of the input, names and values within their bounds, attributes that are
// reported only where they belong, and nothing after plaintext.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "feed_in_pieces.h"
#include "links/html_scan.h"

namespace {

using skarvel::HtmlItem;
using skarvel::HtmlItemKind;
using skarvel::HtmlScanner;

struct Item {
  HtmlItemKind kind;
  std::uint64_t offset;
  std::string element;
  std::string attribute;
  std::string value;
  bool cut;
  bool operator==(const Item&) const = default;
};

class Items : public skarvel::HtmlSink {
 public:
  void take(const HtmlItem& item) override {
    list.push_back({item.kind, item.offset, std::string(item.element), std::string(item.attribute),
                    std::string(item.value), item.cut});
  }
  std::vector<Item> list;
};

std::vector<Item> scan(std::string_view input, std::size_t piece, std::uint32_t seed) {
  Items items;
  HtmlScanner scanner(items);
  skarvel::testing::feed_in_pieces(scanner, input, piece, seed, 40);
  return items.list;
}

void check(bool ok) {
  if (!ok) std::abort();
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<Item> whole = scan(input, size + 1, 0);
  // 0 stands for sizes that change from piece to piece.
  for (const std::size_t piece : {1U, 2U, 3U, 7U, 64U, 0U}) {
    check(scan(input, piece, static_cast<std::uint32_t>(size)) == whole);
  }
  std::uint64_t last = 0;
  bool plaintext = false;
  for (const Item& item : whole) {
    check(!plaintext);
    check(item.offset >= last && item.offset < size && input[item.offset] == '<');
    last = item.offset;
    check(item.element.size() <= HtmlScanner::max_name &&
          item.value.size() <= HtmlScanner::max_value);
    check(item.cut || item.value.size() < HtmlScanner::max_value);
    for (const char c : item.element)
      check(c < 'A' || c > 'Z');
    const std::string_view after = input.substr(item.offset + 1);
    switch (item.kind) {
      case HtmlItemKind::Link:
        check(item.attribute == "href" || item.attribute == "src");
        break;
      case HtmlItemKind::Anchor:
        check(item.attribute == "id" || (item.attribute == "name" && item.element == "a"));
        break;
      case HtmlItemKind::TextOnly:
      case HtmlItemKind::TagsInside:
        check(item.attribute.empty() && item.value.empty());
        plaintext = item.kind == HtmlItemKind::TextOnly && item.element == "plaintext";
        break;
      case HtmlItemKind::Cdata:
        check(after.substr(0, 8) == "![CDATA[" && item.element.empty());
        continue;
    }
    // A start tag's name begins with the letter after its '<'.
    check(!after.empty() && !item.element.empty() && lower(after[0]) == item.element[0]);
  }
  return 0;
}
