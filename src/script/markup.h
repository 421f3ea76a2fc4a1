#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "pages/page_table.h"
#include "script/line_reader.h"

namespace skarvel {

// The link address commands h, f, m (letter upper-cased in `command`); `whole_line` when the
// line's letter was upper case. The fragment is built in `fragment`.
void write_address(char command, bool whole_line, const SourceLine& line, PageTable& pages,
                   Console& console, std::uint16_t line_number, std::string& fragment);

// The text commands l (which closes a link) and t, with their b, i, bi and ib flags.
void write_text(char command, bool whole_line, const SourceLine& line, PageTable& pages,
                Console& console, std::uint16_t line_number, std::string& fragment);

}  // namespace skarvel
