#pragma once

#include <cstdint>

#include "console/console.h"
#include "pages/page_table.h"
#include "script/line_reader.h"

namespace skarvel {

// Marks the target pages of `line` from the page digits after its command letter (none: every
// open page) and sets line.param_pos after the digits. Each digit naming a page that is not
// open is reported, and its page stays selected.
void select_targets(SourceLine& line, PageTable& pages, Console& console,
                    std::uint16_t line_number);

}  // namespace skarvel
