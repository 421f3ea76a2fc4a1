#include "driver/usage_problem.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace skarvel {

namespace {

// The options as --help writes them.
constexpr std::string_view options[] = {
    "--quiet",   "--line-ends=lf", "--line-ends=crlf",    "--no-closing-line",
    "--strict",  "--no-warnings",  "--error-format=gnu",  "--depfile=FILE",
    "--out=DIR", "--jobs=N",       "--check-links",       "--watch",
    "--poll",    "--serve",        "--serve=[ADDR:]PORT", "--help",
    "--version",
};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The number of letters to type, leave out, change or swap with the next to make `a` of `b`,
// case aside.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string_view name_of(std::string_view option) {
  return option.substr(0, option.find('='));
}

}  // namespace

std::string nearest_option(std::string_view word) {
  // The convert mode's switch, in another case or with a dash.
  if (word == "/C" || word == "-c" || word == "-C") return "/c";
  // "-q" for "--quiet": one dash is as good as two here.
  std::string typed(word);
  if (typed.starts_with('-') && !typed.starts_with("--")) typed.insert(0, "-");
  if (typed.size() < 3 || !typed.starts_with("--")) return {};
  std::string_view best;
  std::size_t best_distance = 0;
  auto consider = [&](std::string_view option, std::size_t distance) {
    if (best.empty() || distance < best_distance) {
      best = option;
      best_distance = distance;
    }
  };
  // The right name with a value it does not take, or none.
  for (const std::string_view option : options) {
    if (option.find('=') != std::string_view::npos && name_of(option) == name_of(typed)) {
      if (option.starts_with(typed)) return std::string(option);
      consider(option, edit_distance(typed, option));
    }
  }
  if (!best.empty()) return std::string(best);
  // The start of one option, and of no other.
  std::size_t starts = 0;
  for (const std::string_view option : options) {
    if (option.starts_with(typed) && name_of(option) != name_of(best)) {
      best = option;
      ++starts;
    }
  }
  if (starts == 1) return std::string(best);
  best = {};
  for (const std::string_view option : options)
    consider(option, edit_distance(typed, option));
  // A slip or two of the keys, a few more in a long word.
  if (best_distance <= std::max<std::size_t>(2, best.size() / 5)) return std::string(best);
  return {};
}

std::string usage_problem_line(std::string_view text) {
  std::string line = "skarvel: ";
  line += text;
  line += " (skarvel --help lists them)\n";
  return line;
}

std::string unknown_option_line(std::string_view word) {
  std::string text = "unknown option '";
  text += word;
  text += "'";
  if (const std::string near = nearest_option(word); !near.empty()) {
    text += "; did you mean '";
    text += near;
    text += "'?";
  }
  return usage_problem_line(text);
}

}  // namespace skarvel
