#pragma once

#include "script/run_state.h"

namespace skarvel {

// The v line in run.line (either case): sets a value for the selected pages, or, with no page
// digits, for every page.
void set_value(RunState& run);

// Whether the e or E line in run.line may name a value: a $ in its head, or a head that does
// not hold the whole line. Any other is written as an s or S line is.
bool may_name_values(const SourceLine& line);

// The e line (no line end) or E line (`whole_line`) in run.line, whose text may name values:
// each selected page gets its text with its own values.
void write_with_values(bool whole_line, RunState& run);

}  // namespace skarvel
