// The site benchmark's workload and its check. The same seed gives the same bytes on every
// machine: the generator has its own random numbers and no locale.
//
//   site gen DIR [SEED [SCRIPTS]]
//       DIR/skarvel/  200 (or SCRIPTS) scripts s000.txt ... s199.txt of ten pages each
//                     (p000-0.htm ...) and
//                     the include files head.inc, menu.inc and foot.inc that every page shares
//       DIR/hugo/     the same site for Hugo: config, layouts, partials, one content file a page
//       DIR/pages.lst the names of the 2,000 pages, one a line
//   site check LIST SKARVEL HUGO
//       Every page in LIST must be in both folders, and Skarvel's page, less its closing line
//       and with LF for CR LF, must be Hugo's byte for byte. SKARVEL may hold no other .htm
//       file, HUGO nothing else at all. Exit status 1 on any difference.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "random.h"

namespace {

namespace fs = std::filesystem;
using bench::Random;

int scripts = 200;  // 2,000 pages, unless the command line asks for another size
constexpr int pages_per_script = 10;
constexpr int menu_lines = 40;
constexpr int paragraphs = 40;

// Titles stay letters and blanks: Hugo escapes a title, Skarvel writes it as it stands.
constexpr std::string_view title_words[] = {
    "Harbour", "Notes",  "Archive", "Garden",  "Weekly", "Letters", "Maps",    "Recipes",
    "Travel",  "Tools",  "Music",   "Library", "Events", "Members", "History", "Projects",
    "Photos",  "Orders", "Winter",  "Summer",  "Island", "Station", "Market",  "Workshop",
};
constexpr std::string_view words[] = {
    "skarvel", "page",   "script", "the",     "of",          "and",       "build",
    "static",  "site",   "menu",   "news",    "about",       "contact",   "links",
    "home",    "update", "list",   "table",   "header",      "guide",     "release",
    "docs",    "weekly", "notes",  "a",       "to",          "in",        "is",
    "for",     "with",   "boat",   "harbour", "café",        "naïve",     "größe",
    "&amp;",   "&lt;",   "&gt;",   "2024",    "v0.9",        "x=1",       "\"q\"",
    "a/b",     "—",      "it's",   "section", "<b>bold</b>", "<i>it</i>", "<code>cp -r</code>",
};
constexpr std::string_view paragraph_tags[][2] = {
    {"<p>", "</p>"},
    {"<p>", "</p>"},
    {"<p>", "</p>"},
    {"<p class=\"note\">", "</p>"},
    {"<h2>", "</h2>"},
    {"<blockquote>", "</blockquote>"},
    {"<div class=\"box\">", "</div>"},
};

std::string page_name(int script, int page) {
  char name[16];
  std::snprintf(name, sizeof name, "p%03d-%d.htm", script, page);
  return name;
}

void fill_words(Random& rng, std::string& out, std::size_t target) {
  bool first = true;
  while (out.size() < target) {
    if (!first) out += ' ';
    first = false;
    out += rng.pick(words);
  }
}

// A link to some page of the site, with its title as the text.
void site_link(Random& rng, const std::vector<std::string>& titles, std::string& out) {
  const std::size_t page = rng.below(titles.size());
  out += "<a href=\"";
  out += page_name(static_cast<int>(page / pages_per_script),
                   static_cast<int>(page % pages_per_script));
  out += "\">";
  out += titles[page];
  out += "</a>";
}

// One line of a page's body, without its line end: 65 to 145 bytes or so, a link in one of four.
std::string paragraph(Random& rng, const std::vector<std::string>& titles) {
  const auto& tag = paragraph_tags[rng.below(std::size(paragraph_tags))];
  std::string out(tag[0]);
  const std::size_t length = rng.between(56, 126);
  if (rng.below(4) == 0) {
    fill_words(rng, out, out.size() + length / 2);
    out += ' ';
    site_link(rng, titles, out);
    out += ' ';
    const std::size_t rest = out.size() + length / 2;
    fill_words(rng, out, rest);
  } else {
    fill_words(rng, out, out.size() + length);
  }
  out += tag[1];
  return out;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "site: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// The same lines as a Skarvel include file (S lines, CR LF) and as a Hugo partial (LF).
void write_shared(const fs::path& dir, std::string_view name,
                  const std::vector<std::string>& lines) {
  std::string inc;
  std::string partial;
  for (const std::string& line : lines) {
    inc += "S ";
    inc += line;
    inc += "\r\n";
    partial += line;
    partial += '\n';
  }
  write_file(dir / "skarvel" / (std::string(name) + ".inc"), inc);
  write_file(dir / "hugo" / "layouts" / "partials" / (std::string(name) + ".html"), partial);
}

// Every page shares one head and footer, so both layouts cache them; the body of each page is
// a content file of its own in HTML, which Hugo passes through as it stands.
constexpr std::string_view hugo_config =
    "baseURL = \"/\"\n"
    "title = \"Skarvel benchmark site\"\n"
    "disableKinds = [\"home\", \"section\", \"taxonomy\", \"term\", \"RSS\", \"sitemap\",\n"
    "                \"robotsTXT\", \"404\"]\n"
    "disableAliases = true\n"
    "disableHugoGeneratorInject = true\n"
    "enableRobotsTXT = false\n"
    "enableGitInfo = false\n"
    "enableEmoji = false\n"
    "canonifyURLs = false\n"
    "relativeURLs = false\n"
    "[minify]\n"
    "  minifyOutput = false\n";
// No line end after the last action: every partial and the content end with their own.
constexpr std::string_view hugo_baseof =
    "{{ partialCached \"head.html\" . }}{{ partialCached \"menu.html\" . }}"
    "{{ block \"main\" . }}{{ end }}{{ partialCached \"foot.html\" . }}";
constexpr std::string_view hugo_single =
    "{{ define \"main\" }}<h1>{{ .Title }}</h1>\n{{ .Content }}{{ end }}";

int generate(const fs::path& dir, std::uint64_t seed) {
  Random rng{seed};
  fs::create_directories(dir / "skarvel");
  fs::create_directories(dir / "hugo" / "content");
  fs::create_directories(dir / "hugo" / "layouts" / "_default");
  fs::create_directories(dir / "hugo" / "layouts" / "partials");

  std::vector<std::string> titles;
  std::string list;
  for (int s = 0; s < scripts; ++s) {
    for (int p = 0; p < pages_per_script; ++p) {
      char number[16];
      std::snprintf(number, sizeof number, "%03d-%d", s, p);
      std::string title = std::string("Page ") + number + ":";
      for (std::size_t n = rng.between(2, 4); n > 0; --n) {
        title += ' ';
        title += rng.pick(title_words);
      }
      titles.push_back(std::move(title));
      list += page_name(s, p);
      list += '\n';
    }
  }
  write_file(dir / "pages.lst", list);

  write_shared(dir, "head",
               {
                   "<!DOCTYPE html>",
                   "<html lang=\"en\">",
                   "<head>",
                   "<meta charset=\"utf-8\">",
                   "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
                   "<title>Skarvel benchmark site</title>",
                   "<link rel=\"stylesheet\" href=\"site.css\">",
                   "</head>",
                   "<body>",
                   "<font face=\"Verdana, Arial, sans-serif\">",
               });
  std::vector<std::string> menu{"<ul class=\"menu\">"};
  while (menu.size() < menu_lines - 1) {
    std::string item = "<li>";
    site_link(rng, titles, item);
    item += "</li>";
    menu.push_back(std::move(item));
  }
  menu.push_back("</ul>");
  write_shared(dir, "menu", menu);
  // The footer's last line goes to every page, so Skarvel closes each with its </font> line.
  write_shared(dir, "foot",
               {
                   "<hr>",
                   "<p class=\"foot\">2,000 pages from 200 scripts &mdash; built for the "
                   "benchmark.</p>",
                   "<p class=\"foot\"><a href=\"p000-0.htm\">Home</a> | "
                   "<a href=\"p000-1.htm\">Contact</a></p>",
               });

  // The style sheet the pages link to, beside them: every link of the site leads somewhere, so
  // that --check-links finds nothing to say.
  constexpr std::string_view css = "body { margin: 2em; }\n";
  write_file(dir / "skarvel" / "site.css", std::string(css));
  fs::create_directories(dir / "hugo" / "static");
  write_file(dir / "hugo" / "static" / "site.css", std::string(css));
  write_file(dir / "hugo" / "config.toml", std::string(hugo_config));
  write_file(dir / "hugo" / "layouts" / "_default" / "baseof.html", std::string(hugo_baseof));
  write_file(dir / "hugo" / "layouts" / "_default" / "single.html", std::string(hugo_single));

  for (int s = 0; s < scripts; ++s) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", s);
    std::string script = std::string("; Benchmark site, script ") + number + ": pages p" + number +
                         "-0.htm to p" + number + "-9.htm.\r\n";
    for (int p = 0; p < pages_per_script; ++p) {
      script += 'd';
      script += static_cast<char>('0' + p);
      script += ' ';
      script += page_name(s, p);
      script += "\r\n";
    }
    script += "i head.inc\r\ni menu.inc\r\n";
    for (int p = 0; p < pages_per_script; ++p) {
      const std::string& title = titles[static_cast<std::size_t>(s * pages_per_script + p)];
      const std::string digit(1, static_cast<char>('0' + p));
      const std::string name = page_name(s, p);
      std::string content = "---\ntitle: \"" + title + "\"\nurl: /" + name + "\n---\n";
      script += "S" + digit + " <h1>" + title + "</h1>\r\n";
      for (int n = 0; n < paragraphs; ++n) {
        const std::string line = paragraph(rng, titles);
        script += "S" + digit + " " + line + "\r\n";
        content += line;
        content += '\n';
      }
      write_file(dir / "hugo" / "content" / (name.substr(0, name.size() - 4) + ".html"), content);
    }
    script += "i foot.inc\r\n";
    write_file(dir / "skarvel" / (std::string("s") + number + ".txt"), script);
  }
  return 0;
}

bool read_file(const fs::path& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// The line that holds byte `at`, for a report.
std::string_view line_at(std::string_view text, std::size_t at) {
  const std::size_t begin = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
  const std::size_t end = text.find('\n', begin);
  return text.substr(begin, end == std::string_view::npos ? text.size() - begin : end - begin);
}

int check(const fs::path& list_path, const fs::path& skarvel_dir, const fs::path& hugo_dir) {
  std::string list;
  if (!read_file(list_path, list)) {
    std::fprintf(stderr, "site check: cannot read %s\n", list_path.c_str());
    return 1;
  }
  std::set<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\n', at);
    names.insert(list.substr(at, end - at));
    at = end + 1;
  }

  int failures = 0;
  auto fail = [&failures](const std::string& what) {
    if (++failures <= 20) std::fprintf(stderr, "site check: %s\n", what.c_str());
  };
  std::uintmax_t skarvel_bytes = 0;
  std::uintmax_t hugo_bytes = 0;
  std::string ours;
  std::string theirs;
  std::string expected;
  constexpr std::string_view closing = "</font>\r\n";
  for (const std::string& name : names) {
    const bool have_ours = read_file(skarvel_dir / name, ours);
    const bool have_theirs = read_file(hugo_dir / name, theirs);
    if (!have_ours) fail((skarvel_dir / name).string() + " is missing");
    if (!have_theirs) fail((hugo_dir / name).string() + " is missing");
    if (!have_ours || !have_theirs) continue;
    skarvel_bytes += ours.size();
    hugo_bytes += theirs.size();
    const std::string_view page = ours;
    if (!page.ends_with(closing) ||
        (page.size() > closing.size() && page[page.size() - closing.size() - 1] != '\n')) {
      fail((skarvel_dir / name).string() + " does not end with its closing line </font>");
      continue;
    }
    expected.clear();
    bool bare_lf = false;
    for (std::size_t i = 0; i < page.size() - closing.size(); ++i) {
      if (page[i] == '\r' && page[i + 1] == '\n') continue;
      if (page[i] == '\n' && (i == 0 || page[i - 1] != '\r')) bare_lf = true;
      expected += page[i];
    }
    if (bare_lf) fail((skarvel_dir / name).string() + " has a line end that is not CR LF");
    if (expected == theirs) continue;
    std::size_t at = 0;
    while (at < expected.size() && at < theirs.size() && expected[at] == theirs[at])
      ++at;
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(expected.begin(), expected.begin() + at, '\n'));
    fail(name + " differs at line " + std::to_string(line) + "\n  skarvel: " +
         std::string(line_at(expected, at)) + "\n  hugo:    " + std::string(line_at(theirs, at)));
  }
  for (const auto& entry : fs::directory_iterator(skarvel_dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".htm") && !names.contains(name)) {
      fail(entry.path().string() + " is no page of the site");
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(hugo_dir)) {
    const std::string name = fs::relative(entry.path(), hugo_dir).string();
    // The style sheet is the site's, copied from Hugo's static folder.
    if (name == "site.css") continue;
    if (!names.contains(name)) fail(entry.path().string() + " is no page of the site");
  }
  if (failures > 0) {
    std::fprintf(stderr, "site check: %d difference(s) between %s and %s\n", failures,
                 skarvel_dir.c_str(), hugo_dir.c_str());
    return 1;
  }
  std::printf("%zu pages identical: %ju bytes from Skarvel, %ju from Hugo\n", names.size(),
              skarvel_bytes, hugo_bytes);
  return 0;
}

int usage() {
  std::fputs("usage: site gen DIR [SEED [SCRIPTS]]\n       site check LIST SKARVEL HUGO\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  if (mode == "gen" && argc >= 3 && argc <= 5) {
    if (argc == 5) scripts = static_cast<int>(std::strtol(argv[4], nullptr, 10));
    if (scripts < 1 || scripts > 99999) return usage();
    return generate(argv[2], argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 20240601);
  }
  if (mode == "check" && argc == 5) return check(argv[2], argv[3], argv[4]);
  return usage();
}
