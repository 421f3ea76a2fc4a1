#include "script/page_selector.h"

#include "console/error_catalogue.h"

namespace skarvel {

void reselect_targets(SourceLine& line, PageTable& pages, Console& console,
                      LineNumber line_number) {
  line.param_pos = 1;
  if (!is_page_digit(line.at(1))) {
    pages.select_all_open();
    return;
  }
  // Each digit is reported on its own, so a digit given twice is reported twice.
  std::uint16_t chosen = 0;
  std::size_t i = 1;
  do {
    const auto page = static_cast<std::size_t>(line.at(i) - '0');
    chosen = static_cast<std::uint16_t>(chosen | 1U << page);
    if (!pages[page].is_defined) report_error(console, ErrorCode::UndefinedOutputFile, line_number);
    ++i;
  } while (is_page_digit(line.at(i)));
  line.param_pos = i;
  pages.select_only(chosen);
}

}  // namespace skarvel
