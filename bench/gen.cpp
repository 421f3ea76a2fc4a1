// Deterministic workload for the benchmark: a page script (build mode) or an HTML file (convert
// mode) of a given size, written to standard output. The same seed and size give the same bytes
// on every machine: the generator has its own random numbers and no locale.
//
//   gen script BYTES [SEED]   ten pages p0.htm ... p9.htm, then an error-free mix of commands
//   gen html BYTES [SEED]     HTML lines of 40 to 120 bytes ended by LF

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "random.h"

namespace {

using bench::Random;

constexpr std::string_view words[] = {
    "skarvel", "page", "script", "the",     "of",      "and",    "build", "static",
    "site",    "menu", "news",   "archive", "contact", "about",  "links", "home",
    "update",  "list", "table",  "header",  "footer",  "weekly", "notes", "guide",
    "release", "docs", "café",   "naïve",   "größe",   "&amp;",  "&lt;",  "&gt;",
    "2024",    "v0.9", "x=1",    "\"q\"",   "a/b",     "—",      "item",  "section",
};
constexpr std::string_view open_tags[] = {
    "<p>",      "<li>",    "<td>",          "<div class=\"box\">",
    "<span>",   "<h2>",    "<em>",          "<p class=\"n\">",
    "<tr><td>", "<dd>",    "<font size=2>", "<b>",
    "<i>",      "<small>", "<code>",
};
constexpr std::string_view close_tags[] = {
    "</p>", "</li>", "</td>", "</div>", "</span>", "</h2>", "</em>", "<br>", "</td></tr>", "",
};
constexpr std::string_view hosts[] = {
    "www.example.org/",       "docs.example.org/guide/", "example.net/~user/",
    "files.example.com/pub/", "mirror.example.org/",
};
constexpr std::string_view mail_names[] = {
    "webmaster@example.org",
    "info@example.net",
    "news@example.com",
    "help@example.org",
};

// Appends words until `out` holds about `target` bytes.
void fill_words(Random& rng, std::string& out, std::size_t target) {
  while (out.size() < target) {
    if (!out.empty() && out.back() != '>' && out.back() != ' ') out += ' ';
    out += rng.pick(words);
  }
}

// An HTML-like line body of `low` to `high` bytes, give or take one word.
void html_body(Random& rng, std::string& out, std::size_t low, std::size_t high) {
  const std::size_t end = out.size() + rng.between(low, high);
  out.append(rng.below(4) * 2, ' ');
  out += rng.pick(open_tags);
  const std::string_view close = rng.pick(close_tags);
  fill_words(rng, out, end > close.size() ? end - close.size() : 0);
  out += close;
}

// One to three distinct page digits, ascending.
std::string page_digits(Random& rng) {
  std::string digits;
  const std::size_t count = rng.between(1, 3);
  for (char d = '0'; d <= '9' && digits.size() < count; ++d) {
    if (rng.below(10 - static_cast<std::size_t>(d - '0')) < count - digits.size()) digits += d;
  }
  return digits;
}

constexpr std::string_view text_flags[] = {" ", "b ", "i ", "bi ", "ib "};

// One script "paragraph": a few lines that leave every link closed, so the script has no error.
void script_chunk(Random& rng, std::string& out) {
  const std::size_t roll = rng.below(100);
  if (roll < 70) {  // raw source for every page
    out += 'S';
    out += ' ';
    html_body(rng, out, 38, 118);
  } else if (roll < 78) {  // raw source for some pages
    out += 'S';
    out += page_digits(rng);
    out += ' ';
    html_body(rng, out, 36, 112);
  } else if (roll < 80) {  // raw source without line end, then its end
    out += 's';
    out += ' ';
    html_body(rng, out, 30, 80);
    out += "\r\nS ";
    fill_words(rng, out, out.size() + rng.between(20, 60));
  } else if (roll < 87) {  // text with flags
    out += rng.below(3) == 0 ? 't' : 'T';
    if (rng.below(4) == 0) out += page_digits(rng);
    out += rng.pick(text_flags);
    fill_words(rng, out, out.size() + rng.between(30, 100));
    if (rng.below(2) == 0) out += '.';
  } else if (roll < 93) {  // a link: address, perhaps a text, then the link text
    const std::string digits = rng.below(3) == 0 ? page_digits(rng) : std::string();
    const std::size_t kind = rng.below(3);
    out += "hfm"[kind];
    if (rng.below(2) == 0) out[out.size() - 1] = static_cast<char>("HFM"[kind]);
    out += digits;
    if (kind == 2) {
      out += ' ';
      out += rng.pick(mail_names);
    } else {
      out += rng.below(3) == 0 ? "b " : " ";
      out += rng.pick(hosts);
      fill_words(rng, out, out.size() + rng.between(5, 30));
    }
    if (rng.below(4) == 0) {
      out += "\r\nt";
      out += digits;
      out += rng.pick(text_flags);
      fill_words(rng, out, out.size() + rng.between(10, 40));
    }
    out += "\r\n";
    out += rng.below(4) == 0 ? 'l' : 'L';
    out += digits;
    out += rng.pick(text_flags);
    fill_words(rng, out, out.size() + rng.between(8, 50));
  } else if (roll < 99) {  // a comment
    out += "; ";
    fill_words(rng, out, out.size() + rng.between(20, 90));
  } else {  // an empty line, consumed with the line before it
    out += "S <br>\r\n";
  }
  out += "\r\n";
}

void html_line(Random& rng, std::string& out) {
  if (rng.below(50) == 0) {
    out += '\n';
    return;
  }
  html_body(rng, out, 40, 120);
  out += '\n';
}

int usage() {
  std::fputs("usage: gen script|html BYTES [SEED]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return usage();
  const std::string_view mode = argv[1];
  if (mode != "script" && mode != "html") return usage();
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
  Random rng{argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 20240601};

  std::string out;
  std::uint64_t written = 0;
  if (mode == "script") {
    out += "; Benchmark script: ten pages, most lines for every page.\r\n";
    for (char page = '0'; page <= '9'; ++page) {
      out += "d";
      out += page;
      out += " p";
      out += page;
      out += ".htm\r\n";
    }
    out += "S <html><body><font face=\"Verdana\">\r\n";
  }
  // Whole lines only, so the data ends with a line end.
  while (written + out.size() < size) {
    if (mode == "script") {
      script_chunk(rng, out);
    } else {
      html_line(rng, out);
    }
    if (out.size() >= (1 << 16)) {
      written += std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
