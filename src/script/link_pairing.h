#pragma once

#include <cstdint>

#include "console/console.h"
#include "pages/page_table.h"

namespace skarvel {

// Run by a link text line before it writes: a selected page with no waiting address is
// reported; a waiting address is taken by this text. A line that `writes` no text (and no
// "</a>") leaves the link it takes open in the page; one that writes closes it.
void check_link_text(PageTable& pages, Console& console, LineNumber line_number,
                     bool writes = true);

// update_link_states for the letters that take part: L, H, F and M.
void update_link_states_of(PageTable& pages, Console& console, LineNumber line_number, char letter);

// Run after every line but d lines, with the line's upper-cased first byte: an address line
// makes its pages wait for a link text (reporting one that already waits), and a link text
// line reports an address it left waiting.
inline void update_link_states(PageTable& pages, Console& console, LineNumber line_number,
                               char letter) {
  // Inline, since most lines are no link line and need nothing here.
  if (letter == 'L' || letter == 'H' || letter == 'F' || letter == 'M') {
    update_link_states_of(pages, console, line_number, letter);
  }
}

}  // namespace skarvel
