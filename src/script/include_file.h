#pragma once

#include <string_view>

#include "script/run_state.h"

namespace skarvel {

// Takes an i line of the main script: selects its pages, then interprets every line of the
// named file (numbered from 1 within it), one level deep.
void handle_include(RunState& run);

// The loop shared by the script and included files: reads and interprets lines until the end
// of `input`, the file `name`, with a check point after every end test. `take_includes` lets i
// lines include.
void interpret_file(RunState& run, TextInput& input, std::string_view name, bool take_includes);

}  // namespace skarvel
