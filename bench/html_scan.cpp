// How fast the link scanner reads a page: a generated page of MB megabytes (10^6 bytes) held in
// memory, fed in pieces of the size a page's write buffer hands over, RUNS times; the best run's
// rate is printed. With FILE, that file is scanned instead.
//
//   html_scan [MB [RUNS]]      html_scan --file FILE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "io/output_file.h"
#include "links/html_scan.h"

namespace {

// A scanner sink that keeps only two totals, the number of items and the summed size of their
// values, so each run measures the scanner and little else.
class Count : public skarvel::HtmlSink {
 public:
  void take(const skarvel::HtmlItem& item) override {
    ++items;
    bytes += item.value.size();
  }
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
};

// A fixed seed: each run of the program builds the same page for the same size.
std::uint32_t state = 20240521;
std::uint32_t next(std::uint32_t below) {
  // Unsigned arithmetic wraps modulo 2^32; the low eight bits are dropped before the modulo, so
  // next(20) gives 0 to 19.
  state = state * 1103515245U + 12345U;
  return (state >> 8) % below;
}

// Mostly text in paragraphs, with the tags, attributes, references, comments, scripts and
// styles of a page built from a script: links and images every few lines.
std::string generate(std::size_t size) {
  static const char* const words[] = {"the",  "page", "script",      "links",  "of",     "a",
                                      "site", "menu", "caf\xC3\xA9", "and",    "&amp;",  "text",
                                      "with", "to",   "news",        "garden", "&nbsp;", "more"};
  std::string page =
      "<!DOCTYPE html>\r\n<html lang=en><head><meta charset=utf-8><title>Bench &amp; page</title>"
      "\r\n<link rel=stylesheet href=\"style.css\"><style>p { margin: 0 } a:hover { color: red }"
      "</style>\r\n</head><body id=top>\r\n";
  std::uint32_t n = 0;
  // The page can run past `size` by the last piece appended, plus the closing tags.
  while (page.size() < size) {
    ++n;
    // Cases 0 to 4 each come about once in twenty pieces; the other fifteen in twenty are word
    // paragraphs.
    switch (next(20)) {
      case 0:
        page += "<p><a href=\"page" + std::to_string(n % 10) + ".htm#part" + std::to_string(n) +
                "\" class=\"menu item\" title=\"Part " + std::to_string(n) + "\">part " +
                std::to_string(n) + "</a> &middot; <a href=news.htm?id=" + std::to_string(n) +
                "&amp;view=full>news</a></p>\r\n";
        break;
      case 1:
        page += "<img src=\"images/photo" + std::to_string(n) +
                ".jpg\" alt=\"A photo of the garden\" width=640 height=480>\r\n";
        break;
      case 2:
        page += "<h2 id=\"section-" + std::to_string(n) + "\">Section " + std::to_string(n) +
                "</h2>\r\n";
        break;
      case 3:
        page += "<!-- part " + std::to_string(n) + " -- written by the script -->\r\n";
        break;
      case 4:
        if (next(10) == 0) {
          page += "<script>if (a < b && c) { document.title = \"<b>\" + n; }</script>\r\n";
        } else {
          page += "<div class=\"box\"><span>x</span></div>\r\n";
        }
        break;
      default: {
        page += "<p>";
        // 8 to 31 words; every ninth word ends with a comma and CRLF, so a long paragraph spans
        // lines.
        const std::uint32_t count = 8 + next(24);
        for (std::uint32_t i = 0; i < count; ++i) {
          page += words[next(std::size(words))];
          page += i % 9 == 8 ? ",\r\n" : " ";
        }
        page += next(3) == 0 ? "<b>bold</b> <i>it</i>.</p>\r\n" : "end.</p>\r\n";
      }
    }
  }
  page += "</body></html>\r\n";
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  std::string page;
  int runs = 5;
  if (argc > 2 && std::string_view(argv[1]) == "--file") {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "html_scan: cannot read %s\n", argv[2]);
      return 1;
    }
    page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (argc > 3) runs = std::atoi(argv[3]);
  } else {
    // MB may be fractional and is read as 10^6 bytes, so 2.5 gives a page of about 2,500,000
    // bytes; text atof cannot read gives 0, and the page holds only its fixed head and closing
    // tags.
    const double mb = argc > 1 ? std::atof(argv[1]) : 100;
    if (argc > 2) runs = std::atoi(argv[2]);
    page = generate(static_cast<std::size_t>(mb * 1e6));
  }
  // substr clamps the last piece, so a page of 10 bytes more than a multiple of `piece` ends with
  // a 10-byte feed.
  const std::size_t piece = skarvel::default_write_buffer_size;
  double best = 1e300;
  Count count;
  // A RUNS of zero, negative or unreadable text still gives one run.
  for (int run = 0; run < std::max(runs, 1); ++run) {
    // The totals restart each run, so the printed counts are those of the last run; each run also
    // gets a fresh scanner.
    count = Count();
    skarvel::HtmlScanner scanner(count);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < page.size(); at += piece) {
      scanner.feed(std::string_view(page).substr(at, piece));
    }
    scanner.finish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Only the fastest run counts: with runs of 2.0 s and 1.6 s on 200 MB, the rate printed is 125
    // MB/s.
    best = std::min(best, took.count());
  }
  std::printf("%zu bytes, %llu items (%llu bytes of values), best of %d runs: %.3f s, %.0f MB/s\n",
              page.size(), static_cast<unsigned long long>(count.items),
              static_cast<unsigned long long>(count.bytes), std::max(runs, 1), best,
              static_cast<double>(page.size()) / best / 1e6);
  return 0;
}
