#include "script/page_selector.h"

#include "console/error_catalogue.h"

namespace skarvel {

namespace {

bool is_page_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void reselect_targets(SourceLine& line, PageTable& pages, Console& console,
                      std::uint16_t line_number) {
  line.param_pos = 1;
  if (!is_page_digit(line.at(1))) {
    for (PageSlot& slot : pages.slots)
      slot.selected = slot.is_open;
    pages.all_open_selected = true;
    pages.refresh_targets();
    return;
  }
  pages.all_open_selected = false;
  for (PageSlot& slot : pages.slots)
    slot.selected = false;
  std::size_t i = 1;
  do {
    PageSlot& slot = pages[static_cast<std::size_t>(line.at(i) - '0')];
    slot.selected = true;
    if (!slot.is_open) report_error(console, ErrorCode::UndefinedOutputFile, line_number);
    ++i;
  } while (is_page_digit(line.at(i)));
  line.param_pos = i;
  pages.refresh_targets();
}

}  // namespace skarvel
