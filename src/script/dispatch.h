#pragma once

#include "script/run_state.h"

namespace skarvel {

// Carries out the line in run.line: a d line defines a page; any other line selects its target
// pages, runs the command of its first byte (no command: a comment) and updates link pairing.
void interpret_line(RunState& run);

}  // namespace skarvel
