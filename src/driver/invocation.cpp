#include "driver/invocation.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "driver/usage_problem.h"

namespace skarvel {

namespace {

// Takes one option word into `invocation`; false for a word that is none of them. `build_only`
// is set for an option the convert mode does not take.
bool take_option(std::string_view word, Invocation& invocation, bool& build_only) {
  BuildOptions& options = invocation.build;
  constexpr std::string_view depfile = "--depfile=";
  // The convert mode takes these two as well.
  if (word == "--quiet") {
    options.quiet = true;
    return true;
  }
  if (word == "--line-ends=crlf" || word == "--line-ends=lf") {
    options.line_ends = word.ends_with("=lf") ? OutputLineEnds::Lf : OutputLineEnds::CrLf;
    return true;
  }
  if (word == "--strict") {
    options.strict = true;
  } else if (word == "--error-format=gnu") {
    options.error_lines = true;
  } else if (word == "--no-warnings") {
    options.warnings = false;
  } else if (word.starts_with("--serve")) {
    invocation.serve = parse_serve_word(word);
    if (!invocation.serve) return false;
    invocation.mode = Mode::Watch;
  } else if (word == "--no-closing-line") {
    options.closing_line = false;
  } else if (word == "--check-links") {
    options.check_links = true;
  } else if (word.starts_with(depfile) && word.size() > depfile.size()) {
    options.depfile = std::string(word.substr(depfile.size()));
  } else if (constexpr std::string_view out = "--out="; word.starts_with(out)) {
    if (word.size() == out.size()) return false;
    options.out = std::string(word.substr(out.size()));
  } else if (constexpr std::string_view jobs = "--jobs="; word.starts_with(jobs)) {
    std::size_t n = 0;
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data() + jobs.size(), end, n);
    if (error != std::errc() || stop != end || n == 0) return false;
    invocation.jobs = n;
  } else if (word == "--watch") {
    invocation.mode = Mode::Watch;
  } else if (word == "--poll") {
    invocation.mode = Mode::Watch;
    invocation.poll = true;
  } else {
    return false;
  }
  build_only = true;
  return true;
}

// A word that looks like a switch or an option ("/C", "-c", "--strict" after a name).
bool looks_like_switch(const std::string& word) {
  return word.starts_with("-") || (word.size() == 2 && word[0] == '/');
}

// What standard error says of the option word `word` that was not taken.
std::string option_problem(const std::string& word) {
  if (word == "--help" || word == "--version") {
    return usage_problem_line("'" + word + "' stands alone on the command line");
  }
  return unknown_option_line(word);
}

// What standard error says of the names `files`, of which one looks like a switch: an option
// among them first, "/c" out of place last.
std::string switch_problem(const std::vector<std::string>& files, bool build_only) {
  auto word = std::find_if(files.begin(), files.end(),
                           [](const std::string& w) { return w.starts_with("-"); });
  if (word == files.end()) word = std::find_if(files.begin(), files.end(), looks_like_switch);
  if (*word == "/c") {
    return usage_problem_line(
        build_only ? "/c takes no option but --quiet and --line-ends"
                   : "/c comes once, after the HTML files it converts: skarvel FILE... /c");
  }
  Invocation scratch;
  bool scratch_build_only = false;
  if (word->starts_with("--") && take_option(*word, scratch, scratch_build_only)) {
    return usage_problem_line("option '" + *word + "' after a script's name: options come first");
  }
  return unknown_option_line(*word);
}

}  // namespace

std::vector<std::string> command_words(int argc, const char* const* argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string word;
    for (const char* c = argv[i]; *c != '\0'; ++c) {
      if (static_cast<unsigned char>(*c) <= 0x20) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else {
        word.push_back(*c);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

Invocation read_invocation(const std::vector<std::string>& words) {
  Invocation invocation;
  // Only the exact single word is a switch: "./--help" still names a script.
  const bool alone = words.size() == 1;
  if (alone && words[0] == "--version") {
    invocation.mode = Mode::Version;
    return invocation;
  }
  std::size_t first = 0;
  bool build_only = false;
  bool unknown = false;
  for (; first < words.size() && words[first].starts_with("--"); ++first) {
    if (!take_option(words[first], invocation, build_only)) {
      unknown = true;
      break;
    }
  }
  const bool watch = invocation.mode == Mode::Watch;
  invocation.mode = Mode::Usage;
  if (alone && words[0] == "--help") {
    invocation.mode = Mode::Help;
    return invocation;
  }
  if (words.empty()) {
    invocation.mode = Mode::NoInput;
    return invocation;
  }
  const std::size_t count = words.size() - first;
  if (unknown) {
    invocation.usage_problem = option_problem(words[first]);
    return invocation;
  }
  if (count == 0) {
    invocation.usage_problem = usage_problem_line("no script named after the options");
    return invocation;
  }
  invocation.files.assign(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
  // The convert mode takes --quiet and --line-ends alone.
  if (count >= 2 && words.back() == "/c" && !build_only) {
    invocation.files.pop_back();
    if (count > 2 &&
        std::any_of(invocation.files.begin(), invocation.files.end(), looks_like_switch)) {
      invocation.usage_problem = switch_problem(invocation.files, false);
      return invocation;
    }
    invocation.mode = Mode::Convert;
    return invocation;
  }
  if (count > 1 &&
      std::any_of(invocation.files.begin(), invocation.files.end(), looks_like_switch)) {
    invocation.usage_problem = switch_problem(invocation.files, build_only);
    return invocation;
  }
  invocation.mode = watch ? Mode::Watch : Mode::Build;
  return invocation;
}

}  // namespace skarvel
