#pragma once

#include "script/run_state.h"

namespace skarvel {

// The link address commands h, f, m (letter upper-cased in `command`) on the line in run.line;
// `whole_line` when the line's letter was upper case. The fragment is built in run.fragment.
void write_address(char command, bool whole_line, RunState& run);

// The text commands l (which closes a link) and t, with their b, i, bi and ib flags.
void write_text(char command, bool whole_line, RunState& run);

}  // namespace skarvel
