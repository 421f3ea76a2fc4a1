#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/run_state.h"

namespace skarvel {

// `name` spelled for a rule of a dependency file, so that GNU make and ninja both read back
// exactly `name`: a blank as "\ " (the backslashes before it doubled), "#" as "\#", ":" as "\:",
// "$" as "$$". Nothing for a name that one of them would read otherwise whatever the spelling:
// a byte that is no letter, digit, byte above 0x7F, blank or one of + , - . / _ ( ) { } @ ! ] ~
// # $ : backslash; a backslash before # $ or :; a name that starts with ~ (make takes a home
// folder) or ends in a blank (make drops it at a line's end), a backslash, a colon or ")" (make
// takes an archive member).
std::optional<std::string> make_rule_name(std::string_view name);

// The dependency file of a run: every page file its d lines created, in order, depends on the
// script and on each include file it read, in the order read; then an empty rule for each
// include file, so that make goes on when one is deleted. Pipes and devices are left out, and so
// is an include file that is also one of the pages. Nothing when a name cannot be written (see
// make_rule_name); the first such name is put in `unwritable`.
std::optional<std::string> depfile_text(const RunState& run, std::string& unwritable);

// A file the dependency file must not replace, and why.
struct GuardedFile {
  FileId id;
  std::string_view why;
};

// The inputs of a run, its pages and the console's file.
std::vector<GuardedFile> guarded_files(const RunState& run);

// depfile_text() for the dependency file `name`; a name that cannot be written is recorded in the
// run's IoStatus (EINVAL, naming it), and nothing is returned.
std::optional<std::string> depfile_rules(RunState& run, const std::string& name);

// Writes `text` as the dependency file `name`, as below, refusing to replace any of `guarded`.
void write_depfile(RunState& run, const std::string& name, std::string_view text,
                   const std::vector<GuardedFile>& guarded);

// Writes the dependency file `name` of a build that has ended, whole or not at all: through a
// temporary file beside it ("NAME.tmp"), created afresh, which is renamed to `name` once it is
// written and closed, and removed when anything fails. A name that is a symbolic link, a device
// or a pipe is written in place instead, never replaced. Every failure is recorded in the run's
// IoStatus and stops the run at the check point that ends this; so does a name that cannot be
// written, a file that would replace an input, a page of the run or the console's file (EINVAL),
// and one that another run is writing.
void write_depfile(RunState& run, const std::string& name);

}  // namespace skarvel
