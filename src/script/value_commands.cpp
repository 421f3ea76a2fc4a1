#include "script/value_commands.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/error_catalogue.h"
#include "script/page_selector.h"
#include "script/values.h"
#include "script/warnings.h"

namespace skarvel {

namespace {

// A name as a warning shows it: one too long for a value is cut.
std::string shown_name(std::string_view name) {
  if (name.size() <= max_value_name) return std::string(name);
  return std::string(name.substr(0, max_value_name)) + "...";
}

// The warnings about values of one line: each name once for each page, however often the line
// names it. The list is bounded; past it, warnings are no longer merged.
class ValueWarnings {
 public:
  explicit ValueWarnings(RunState& run) : run_(run) {}

  void unset(std::size_t page, std::string_view name) {
    if (!first(page, name)) return;
    warn("value '" + shown_name(name) + "' is not set for page " + std::to_string(page) + " (" +
         run_.pages[page].file_name + ")");
  }
  // A v line without page digits sees only the values of every page.
  void unset_for_every_page(std::string_view name) {
    if (!first(page_count, name)) return;
    warn("value '" + shown_name(name) +
         "' is not set for every page (a v line without page digits sees only values set "
         "without page digits)");
  }
  void root_out_of_folder(std::size_t page) {
    if (!first(page, "root")) return;
    warn("value 'root' is empty for page " + std::to_string(page) + " (" +
         run_.pages[page].file_name +
         "): its name leads out of the folder the pages are written in");
  }
  void unclosed() { warn("'${' without its '}': it is written as it stands"); }

 private:
  bool first(std::size_t page, std::string_view name) {
    if (!run_.console.takes_warnings()) return false;
    // A name is kept as a warning shows it.
    const std::string_view kept = name.substr(0, max_value_name + 1);
    for (const auto& [p, n] : warned_) {
      if (p == page && n == kept) return false;
    }
    if (warned_.size() < 32) warned_.emplace_back(page, std::string(kept));
    return true;
  }
  void warn(const std::string& text) {
    report_warning(run_.console, run_.location.file, run_.location.line, text);
  }

  RunState& run_;
  std::vector<std::pair<std::size_t, std::string>> warned_;
};

// The value of `name` for each selected page, through `put(target, text)`: a built-in name's,
// the page's own, the one of every page, or `fallback`; a page with none is warned of.
template <typename Put>
void put_values(RunState& run, ValueWarnings& warnings, std::string_view name,
                std::optional<std::string_view> fallback, Put&& put) {
  const PageTable& pages = run.pages;
  const std::size_t targets = pages.target_count();
  if (name == "page") {
    for (std::size_t t = 0; t < targets; ++t)
      put(t, pages[pages.target_page(t)].file_name);
    return;
  }
  if (name == "root") {
    for (std::size_t t = 0; t < targets; ++t) {
      const std::size_t page = pages.target_page(t);
      if (const std::optional<std::string> root = root_of(pages[page].file_name);
          root.has_value()) {
        put(t, *root);
      } else {
        warnings.root_out_of_folder(page);
      }
    }
    return;
  }
  const NamedValue* values = run.values.find(name);
  for (std::size_t t = 0; t < targets; ++t) {
    const std::size_t page = pages.target_page(t);
    if (const std::string* value = values != nullptr ? values->for_page(page) : nullptr;
        value != nullptr) {
      put(t, *value);
    } else if (fallback.has_value()) {
      put(t, *fallback);
    } else {
      warnings.unset(page, name);
    }
  }
}

// Where the text of an e or E line goes: straight to the pages, each value to its own page.
class PageText {
 public:
  explicit PageText(RunState& run) : run_(run), warnings_(run) {}

  void literal(std::string_view text) { run_.pages.write_to_targets(text); }
  void reference(std::string_view name, std::optional<std::string_view> fallback) {
    put_values(run_, warnings_, name, fallback, [&](std::size_t target, std::string_view value) {
      run_.pages.write_to_target(target, value);
    });
  }
  void unclosed() { warnings_.unclosed(); }

 private:
  RunState& run_;
  ValueWarnings warnings_;
};

// What a v line sets: one text for every page, or one for each selected page; none past the
// bound of a value.
class NewValues {
 public:
  NewValues(RunState& run, bool for_every_page)
      : run_(run), warnings_(run), every_page_(for_every_page) {}

  bool too_long() const { return too_long_; }
  std::string& text(std::size_t target) { return texts_[target]; }

  void literal(std::string_view text) {
    if (every_page_) {
      append(0, text);
      return;
    }
    for (std::size_t t = 0; t < run_.pages.target_count(); ++t)
      append(t, text);
  }
  void reference(std::string_view name, std::optional<std::string_view> fallback) {
    if (every_page_) {
      const NamedValue* values = is_built_in_value(name) ? nullptr : run_.values.find(name);
      if (values != nullptr && values->common.has_value()) {
        append(0, *values->common);
      } else if (fallback.has_value()) {
        append(0, *fallback);
      } else {
        warnings_.unset_for_every_page(name);
      }
      return;
    }
    put_values(run_, warnings_, name, fallback,
               [&](std::size_t target, std::string_view value) { append(target, value); });
  }
  void unclosed() { warnings_.unclosed(); }

 private:
  void append(std::size_t target, std::string_view text) {
    std::string& value = texts_[target];
    if (too_long_ || value.size() + text.size() > max_value_size) {
      too_long_ = true;
      return;
    }
    value += text;
  }

  RunState& run_;
  ValueWarnings warnings_;
  bool every_page_;
  bool too_long_ = false;
  std::array<std::string, page_count> texts_;
};

}  // namespace

void set_value(RunState& run) {
  const SourceLine& line = run.line;
  const bool every_page = !is_page_digit(line.at(1));
  check_separator(run, line.param_pos, "name");
  const std::string_view param = param_text(line, line.param_pos + 1);
  const std::size_t sign = param.find('=');
  if (sign == std::string_view::npos) {
    report_error(run.console, ErrorCode::ValueWithoutName, run.location.line);
    return;
  }
  // The head's bytes may go with the reads of a long line's rest.
  const std::string name(param.substr(0, sign));
  if (!is_value_name(name)) {
    report_error(run.console, ErrorCode::InvalidValueName, run.location.line);
    return;
  }
  if (is_built_in_value(name)) {
    report_error(run.console, ErrorCode::BuiltInValue, run.location.line);
    return;
  }
  NewValues values(run, every_page);
  ValueText text;
  text.feed(param.substr(sign + 1), values);
  if (param_continues(run.line, param)) {
    pass_rest_of_param(run.line, [&](std::string_view piece) { text.feed(piece, values); });
  }
  text.end(values);
  // A value is set only by a line that came whole.
  if (!finish_whole_line(run.line)) check_point(run);
  bool stored = !values.too_long();
  if (stored) {
    std::vector<ValueTable::Setting> settings;
    if (every_page) {
      settings.emplace_back(std::nullopt, std::move(values.text(0)));
    } else {
      for (std::size_t t = 0; t < run.pages.target_count(); ++t)
        settings.emplace_back(run.pages.target_page(t), std::move(values.text(t)));
    }
    // A line sets its value for all its pages, or, past the bound, for none.
    stored = settings.empty() || run.values.set(name, std::move(settings));
  }
  if (!stored) report_error(run.console, ErrorCode::ValueTooLong, run.location.line);
}

bool may_name_values(const SourceLine& line) {
  if (line.rest != nullptr) return true;
  const std::size_t start = line.param_pos + 1;
  return start < line.text.size() &&
         std::memchr(line.text.data() + start, '$', line.text.size() - start) != nullptr;
}

void write_with_values(bool whole_line, RunState& run) {
  check_separator(run, run.line.param_pos, "text");
  const std::string_view param = param_text(run.line, run.line.param_pos + 1);
  PageText pages(run);
  ValueText text;
  text.feed(param, pages);
  if (param_continues(run.line, param)) {
    pass_rest_of_param(run.line, [&](std::string_view piece) { text.feed(piece, pages); });
  }
  text.end(pages);
  if (whole_line) run.pages.write_line_to_targets({});
}

}  // namespace skarvel
