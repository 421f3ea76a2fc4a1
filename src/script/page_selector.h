#pragma once

#include <cstdint>

#include "console/console.h"
#include "pages/page_table.h"
#include "script/line_reader.h"

namespace skarvel {

inline bool is_page_digit(char c) {
  return c >= '0' && c <= '9';
}

// select_targets without its shortcut: always works the selection out from the line.
void reselect_targets(SourceLine& line, PageTable& pages, Console& console, LineNumber line_number);

// Marks the target pages of `line` from the page digits after its command letter (none: every
// open page) and sets line.param_pos after the digits. Each digit naming a page that is not
// open is reported, and its page stays selected.
inline void select_targets(SourceLine& line, PageTable& pages, Console& console,
                           LineNumber line_number) {
  // Most lines name no page, and the line before has then often made this very selection.
  if (pages.all_open_selected() && !is_page_digit(line.at(1))) {
    line.param_pos = 1;
    return;
  }
  reselect_targets(line, pages, console, line_number);
}

}  // namespace skarvel
