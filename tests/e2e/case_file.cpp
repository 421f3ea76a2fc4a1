/*
 * Reads an end-to-end case file into Case values for the test runner. Reader::read() walks the
 * file line by line: a "===" line opens a case, setting lines fill it through the settings table,
 * and a "---" line opens a section whose body lines are unescaped, joined and then tag-expanded
 * into the field body_ points at. finish_case() checks each case and splits one with several args:
 * lines into one case for each command line. Any error in the file, reported through Where, ends
 * the process with status 2.
 */
#include "case_file.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "skarvel_version.h"

namespace e2e {

// Ends the process with status 2; it never returns.
void fail_runner(const std::string& message) {
  std::cerr << "e2e runner error: " << message << "\n";
  std::exit(2);
}

// Never returns, like fail_runner(), so callers such as the limit: and signal: settings use the
// looked-up value right after the check that would fail.
void Where::fail(const std::string& what) const {
  std::cerr << "case file error: " << path << ":" << line << ": " << what << "\n";
  std::exit(2);
}

namespace {

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

// The first word of `text`, and what follows it without its leading spaces.
std::pair<std::string, std::string> first_word(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  std::string rest;
  in >> word;
  std::getline(in, rest);
  // Only blanks are stripped here, not tabs: for "INT 100 go" the result is "INT" and "100 go".
  const std::size_t start = rest.find_first_not_of(' ');
  return {word, start == std::string::npos ? "" : rest.substr(start)};
}

}  // namespace

std::vector<std::string> Where::words(const std::string& text, std::size_t count,
                                      const std::string& what) const {
  std::vector<std::string> w = split_words(text);
  // These are the only counts that have a name, so `count` must be 0, 1 or 2.
  static const char* const counts[] = {"no word", "one word", "two words"};
  if (w.size() != count) fail(what + " takes " + counts[count]);
  return w;
}

std::string Where::inside_name(const std::string& name) const {
  const std::filesystem::path p = std::filesystem::path(name).lexically_normal();
  // The name is judged after lexical normalizing but returned as written: "sub/../x" passes and
  // stays "sub/../x", while "a/../../b" becomes "../b" and fails.
  if (name.empty() || p.is_absolute() || p.empty() || *p.begin() == "..") {
    fail("the name " + name + " leaves the case's folder");
  }
  return name;
}

namespace {

// The script header the convert mode writes for the HTML file `name`.
std::string script_header(const std::string& name) {
  return "; Source for HTML file " + name +
         "\r\n"
         "; Created by Skarvel converter\r\n"
         "; Commands:\r\n"
         "; d[N]           HTML filename\r\n"
         "; s|S[N]         HTML source\r\n"
         "; h|H[N]         Address of HTTP hypertext link\r\n"
         "; f|F[N]         Address of FTP hypertext link\r\n"
         "; m|M[N]         Address of E-mail hypertext link\r\n"
         "; l|L[N][b][i]   Text of hypertext link (with tags <B>,<I> support)\r\n"
         "; t|T[N][b][i]   Text (with tags <B>,<I> support)\r\n"
         "; i[N] filename  Insert file\r\n"
         "; See README.HTM for details\r\n"
         ";\r\n"
         "d1 " +
         name + "\r\n;\r\n";
}

std::string expand_tags(const std::string& text) {
  // The {version} and {banner} texts take SKARVEL_VERSION when this is compiled, so expected
  // output follows the build.
  static const std::map<std::string, std::string> tags = {
      {"{Green}", "\x1b[32m"},
      {"{LightGreen}", "\x1b[92m"},
      {"{LightRed}", "\x1b[91m"},
      {"{Yellow}", "\x1b[93m"},
      {"{White}", "\x1b[97m"},
      {"{Default}", "\x1b[39m"},
      {"{version}", "Skarvel v." SKARVEL_VERSION},
      {"{banner}",
       "\n\n\x1b[92mSkarvel v." SKARVEL_VERSION "\x1b[32m by The Skarvel Authors\n\x1b[92m\x1b[97m"
       "Thanks for using. Visit \x1b[92mskarvel.example.org\x1b[97m"
       " to try my other useful programs.\n\x1b[39m\n"},
  };
  const std::string header_tag = "{header ";
  std::string out;
  // A "{" starts a tag only up to the next "}"; when that text is no known tag, only the "{" is
  // copied and the scan goes on from the next byte, so "{x{Green}" keeps "{x" and still expands
  // "{Green}".
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = text[i] == '{' ? text.find('}', i) : std::string::npos;
    if (end == std::string::npos) {
      out += text[i++];
      continue;
    }
    const std::string tag = text.substr(i, end + 1 - i);
    if (const auto known = tags.find(tag); known != tags.end()) {
      out += known->second;
    } else if (tag.compare(0, header_tag.size(), header_tag) == 0) {
      // For "{header a.htm}" the name is what lies between the 8 bytes of "{header " and the
      // closing brace: "a.htm".
      out += script_header(tag.substr(header_tag.size(), tag.size() - header_tag.size() - 1));
    } else {
      out += text[i++];
      continue;
    }
    i = end + 1;
  }
  return out;
}

std::string unescape(const std::string& text, const Where& where) {
  static const std::map<char, char> escapes = {{'n', '\n'}, {'r', '\r'},   {'t', '\t'}, {'0', '\0'},
                                               {'s', ' '},  {'e', '\x1b'}, {'\\', '\\'}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) where.fail("lone backslash");
    if (const auto simple = escapes.find(text[i]); simple != escapes.end()) {
      out += simple->second;
    } else if (text[i] == 'x') {
      // Exactly two hex digits follow \x, so i + 2 must still lie inside the text: "\x4" fails as
      // short.
      if (i + 2 >= text.size()) where.fail("short \\x");
      out += static_cast<char>(where.number<unsigned char>(text.substr(i + 1, 2), "\\x", 16));
      i += 2;
    } else if (text[i] == '*') {
      // \*N repeats everything unescaped so far N times in all and ends the text, the rest being
      // the count: "ab\*3" gives "ababab". A section body is unescaped one line at a time, so only
      // that line's text repeats.
      const std::size_t copies = where.number<std::size_t>(text.substr(i + 1), "\\*");
      if (copies == 0) where.fail("\\*0");
      const std::string once = out;
      for (std::size_t k = 1; k < copies; ++k)
        out += once;
      return out;
    } else {
      where.fail(std::string("unknown escape \\") + text[i]);
    }
  }
  return out;
}

using Setting = void (*)(Case&, const std::string& value, const Where&);

// Each setting line, by its name before the colon.
const std::map<std::string, Setting> settings = {
    {"args",
     [](Case& c, const std::string& value, const Where& where) {
       // Each args: line is one command line; words are split before unescaping, so \s puts a
       // blank inside one argument. The empty says: slot added with it keeps arg_says in step with
       // arg_lines.
       std::vector<std::string>& args = c.arg_lines.emplace_back();
       for (const std::string& w : split_words(value))
         args.push_back(unescape(w, where));
       c.arg_says.emplace_back();
     }},
    {"says",
     [](Case& c, const std::string& value, const Where& where) {
       // A says: belongs to the latest args: line and is taken once for it; its text, even when
       // empty, becomes the stderr that command line expects.
       if (c.arg_says.empty()) where.fail("says: comes after an args: line");
       if (c.arg_says.back()) where.fail("a second says: for one args: line");
       const std::size_t start = value.find_first_not_of(' ');
       c.arg_says.back() = unescape(start == std::string::npos ? "" : value.substr(start), where);
     }},
    {"env",
     [](Case& c, const std::string& value, const Where& where) {
       const std::size_t start = value.find_first_not_of(' ');
       const std::size_t eq = value.find('=', start);
       if (start == std::string::npos || eq == std::string::npos || eq == start) {
         where.fail("env: takes NAME=VALUE");
       }
       // The value after "=" is kept as written, blanks and backslashes included; a later env: of
       // the same name replaces the earlier one.
       c.env[value.substr(start, eq - start)] = value.substr(eq + 1);
     }},
    {"unset",
     [](Case& c, const std::string& value, const Where& where) {
       const std::vector<std::string> w = where.words(value, 1, "unset:");
       c.unset.insert(w[0]);
     }},
    {"limit",
     [](Case& c, const std::string& value, const Where& where) {
       static const std::map<std::string, int> resources = {
           {"nofile", RLIMIT_NOFILE}, {"fsize", RLIMIT_FSIZE}, {"as", RLIMIT_AS}};
       const std::vector<std::string> w = where.words(value, 2, "limit:");
       const auto resource = resources.find(w[0]);
       if (resource == resources.end()) where.fail("unknown limit " + w[0]);
       c.limits.emplace_back(resource->second, where.number<rlim_t>(w[1], "limit"));
     }},
    {"stdout",
     [](Case& c, const std::string& value, const Where& where) {
       const auto [how, rest] = first_word(value);
       // "closed" takes nothing after it; the other forms need text, and close-after and
       // stall-after unescape theirs.
       if (how == "closed" && rest.empty()) {
         c.stdout_closed = true;
       } else if (how == "file") {
         c.stdout_file = where.inside_name(where.words(rest, 1, "stdout: file")[0]);
       } else if (how == "close-after" && !rest.empty()) {
         c.close_after = unescape(rest, where);
       } else if (how == "stall-after" && !rest.empty()) {
         c.stall_after = unescape(rest, where);
       } else {
         where.fail("stdout: takes closed, file NAME, close-after TEXT or stall-after TEXT");
       }
     }},
    {"stderr",
     [](Case& c, const std::string& value, const Where& where) {
       const std::vector<std::string> w = where.words(value, 2, "stderr:");
       if (w[0] != "file") where.fail("stderr: takes file NAME");
       c.stderr_file = where.inside_name(w[1]);
     }},
    {"closed",
     [](Case& c, const std::string& value, const Where& where) {
       // Any number of stdin and stderr words may follow; an empty value changes nothing.
       for (const std::string& stream : split_words(value)) {
         if (stream != "stdin" && stream != "stderr") where.fail("closed: takes stdin and stderr");
         (stream == "stdin" ? c.stdin_closed : c.stderr_closed) = true;
       }
     }},
    {"folder",
     [](Case& c, const std::string& value, const Where& where) {
       c.folders.push_back(where.inside_name(where.words(value, 1, "folder:")[0]));
     }},
    {"link",
     [](Case& c, const std::string& value, const Where& where) {
       const std::vector<std::string> w = where.words(value, 2, "link:");
       // Only the link's own name must stay in the case's folder; its target w[1] is taken as it
       // stands.
       c.links.emplace_back(where.inside_name(w[0]), w[1]);
     }},
    {"hardlink",
     [](Case& c, const std::string& value, const Where& where) {
       const std::vector<std::string> w = where.words(value, 2, "hardlink:");
       c.hard_links.emplace_back(where.inside_name(w[0]), where.inside_name(w[1]));
     }},
    {"fifo",
     [](Case& c, const std::string& value, const Where& where) {
       const std::vector<std::string> w = split_words(value);
       // A later fifo: replaces the earlier one, as a case holds a single fifo.
       if (w.empty() || w.size() > 2 || (w.size() == 2 && w[1] != "unopened")) {
         where.fail("fifo: takes NAME or NAME unopened");
       }
       c.fifo = where.inside_name(w[0]);
       c.fifo_unopened = w.size() == 2;
     }},
    {"sparse",
     [](Case& c, const std::string& value, const Where& where) {
       const std::vector<std::string> w = where.words(value, 2, "sparse:");
       c.sparse.emplace_back(where.inside_name(w[0]), where.number<std::uintmax_t>(w[1], "size"));
     }},
    {"signal",
     [](Case& c, const std::string& value, const Where& where) {
       static const std::map<std::string, int> signals = {
           {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
       // "INT 100 TEXT" gives the name, then the delay in milliseconds, then the rest as TEXT,
       // which is unescaped and must not be empty.
       const auto [name, after_name] = first_word(value);
       const auto [delay, text] = first_word(after_name);
       if (text.empty()) where.fail("signal: takes NAME MS TEXT");
       const auto number = signals.find(name);
       if (number == signals.end()) where.fail("unknown signal " + name);
       c.signal_number = number->second;
       c.signal_delay_ms = where.number<int>(delay, "delay");
       c.signal_after = unescape(text, where);
     }},
    {"lock",
     [](Case& c, const std::string& value, const Where& where) {
       c.lock = where.inside_name(where.words(value, 1, "lock:")[0]);
     }},
    {"needs",
     [](Case& c, const std::string& value, const Where& where) {
       // Everything after "posix", inner blanks included, is the facility the case needs.
       const auto [what, facility] = first_word(value);
       if (what != "posix" || facility.empty()) where.fail("needs: takes posix WHAT");
       c.needs_posix = facility;
     }},
};

// Reads the case file line by line into its cases.
class Reader {
 public:
  explicit Reader(const std::string& path) : where_{path, 0} {}

  std::vector<Case> read() {
    std::ifstream in(where_.path, std::ios::binary);
    if (!in) fail_runner("cannot read " + where_.path);
    std::string line;
    for (where_.line = 1; std::getline(in, line); ++where_.line) {
      // The file is read in binary and a trailing CR is dropped here, so CRLF and LF line ends
      // read the same.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Lines that are neither === nor --- go to an open section body, blank and # lines included;
      // only with no body open, as before the first section or after --- status or --- absent, are
      // they settings.
      if (line.rfind("===", 0) == 0) {
        // The previous case is finished first, which also closes its open section: body_ must not
        // be left pointing into a Case that finish_case() moves.
        finish_case();
        cases_.push_back(Case{});
        cases_.back().title = line.substr(3);
        cases_.back().line = where_.line;
      } else if (line.rfind("---", 0) == 0) {
        finish_section();
        if (cases_.empty()) where_.fail("section before the first case");
        start_section(line.substr(3));
      } else if (body_ != nullptr) {
        // An escape lies within one line; the line break itself is no part of the text.
        text_ += unescape(line, where_);
      } else if (!line.empty() && line[0] != '#') {
        setting(line);
      }
    }
    finish_case();
    return std::move(cases_);
  }

 private:
  void setting(const std::string& line) {
    if (cases_.empty()) where_.fail("setting before the first case");
    // The name is everything before the first colon, exactly, so "args :" is unknown; the handler
    // gets the rest with its leading blanks.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) where_.fail("not a setting: " + line);
    const auto known = settings.find(line.substr(0, colon));
    if (known == settings.end()) where_.fail("unknown setting " + line.substr(0, colon));
    known->second(cases_.back(), line.substr(colon + 1), where_);
  }

  void start_section(const std::string& head) {
    Case& c = cases_.back();
    auto [kind, rest] = first_word(head);
    if (kind.empty()) where_.fail("empty section");
    if (kind == "status") {
      // "--- status signal 2" sets by_signal and reads 2 from what follows "signal"; the status
      // must lie in 0..255 and be given once.
      if (const std::size_t at = rest.find("signal"); at != std::string::npos) {
        c.by_signal = true;
        rest = rest.substr(at + 6);
      }
      const std::string text = where_.words(rest, 1, "--- status")[0];
      const int status = where_.number<int>(text, "status");
      if (status < 0 || status > 255) where_.fail("bad status " + text);
      if (c.status) where_.fail("a second --- status");
      c.status = status;
    } else if (kind == "absent") {
      c.absent.insert(where_.inside_name(where_.words(rest, 1, "--- absent")[0]));
    } else if (kind == "file" || kind == "expect") {
      const std::string name = unescape(where_.words(rest, 1, "--- " + kind)[0], where_);
      // The name is unescaped before the folder check; a second section for the same name replaces
      // the first one's text when it finishes.
      body_ = &(kind == "file" ? c.files : c.expect)[where_.inside_name(name)];
    } else if (kind == "stdout" || kind == "stderr" || kind == "feed") {
      where_.words(rest, 0, "--- " + kind);
      // emplace() makes stdout_text present and empty even when the section has no lines.
      body_ = kind == "stdout"   ? &c.stdout_text.emplace()
              : kind == "stderr" ? &c.stderr_text
                                 : &c.feed;
    } else {
      where_.fail("unknown section " + kind);
    }
  }

  void finish_section() {
    // Tags are expanded on the joined, already unescaped text, so a tag may run across body lines.
    if (body_ != nullptr) *body_ = expand_tags(text_);
    body_ = nullptr;
    text_.clear();
  }

  void finish_case() {
    finish_section();
    if (cases_.empty()) return;
    // The error names the case's === line, not the line being read.
    if (!cases_.back().status) {
      Where{where_.path, cases_.back().line}.fail("the case has no --- status");
    }
    // A case of several command lines is a case for each, all with the same inputs and results.
    Case c = std::move(cases_.back());
    cases_.pop_back();
    const bool says =
        std::any_of(c.arg_says.begin(), c.arg_says.end(),
                    [](const std::optional<std::string>& s) { return s.has_value(); });
    // Splitting by says: lines sets each case's stderr text, which would override a --- stderr
    // section, so the two are refused together.
    if (says && !c.stderr_text.empty()) {
      Where{where_.path, c.line}.fail("says: lines and a --- stderr section");
    }
    if (c.arg_lines.size() <= 1 && !says) {
      if (!c.arg_lines.empty()) c.args = c.arg_lines[0];
      cases_.push_back(std::move(c));
      return;
    }
    for (std::size_t i = 0; i < c.arg_lines.size(); ++i) {
      const std::vector<std::string>& args = c.arg_lines[i];
      // Each copy keeps every input and result of the case; its stderr is its says: text or empty,
      // and its title gets its words, as "t [args: a b]".
      Case one = c;
      one.args = args;
      one.stderr_text = c.arg_says[i].value_or("");
      one.title += " [args:";
      for (const std::string& word : args)
        one.title += " " + word;
      one.title += "]";
      cases_.push_back(std::move(one));
    }
  }

  Where where_;
  std::vector<Case> cases_;
  std::string* body_ = nullptr;  // where the section being read goes, or none
  std::string text_;
};

}  // namespace

std::vector<Case> read_case_file(const std::string& path) {
  return Reader(path).read();
}

}  // namespace e2e
