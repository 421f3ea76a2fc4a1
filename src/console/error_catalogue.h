#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace skarvel {

enum class ErrorCode : std::uint8_t {
  LinkTextWithoutAddress = 1,
  AddressWithoutLinkText = 2,
  InvalidAddressFormat = 3,
  InvalidFileNumberFormat = 4,
  ParameterMissing = 5,
  NoOutputFiles = 10,
  UndefinedOutputFile = 11,
  NoInputFile = 12,
  IncludeFileNotFound = 13,
  OutputOverwritesInput = 14,
  IncludeIsPage = 15,
  PageIsConsole = 16,
  ValueWithoutName = 17,
  InvalidValueName = 18,
  BuiltInValue = 19,
  ValueTooLong = 20,
};

// The text that follows "ERROR! Line N" for the one-line reports (each begins with ": ").
std::string_view message_text(ErrorCode code);

// The exit status of a run whose input file cannot be opened, or would be overwritten.
inline constexpr int status_input_problem = 10;
// The exit status of a build that reported errors in its script, with --strict.
inline constexpr int status_script_errors = 1;
// The exit status of a command line that fits no form, as usual for a usage error.
inline constexpr int status_usage = 64;
// The exit status of a run stopped by the signal `signal_number`, as shells report it.
constexpr int status_interrupted(int signal_number) {
  return 128 + signal_number;
}

// The LightRed line that says the input file `name` cannot be opened; returns
// status_input_problem, the run's exit status.
int report_input_not_found(Console& console, std::string_view name);

// The two usage lines, in the colour in force.
void write_usage(Console& console);

// What --help shows: the usage lines, the options, how scripts are read, the warnings, the exit
// statuses and the failure report.
void write_help(Console& console);

// Prints the report of `code` for the line `line_number` ("ERROR! Line N of FILE" on a line of an
// include file; a file not found named in brackets after the text) and counts it. Where the
// console writes
// error lines, a script error also goes there as "FILE:LINE: error: TEXT", FILE being the file
// whose lines are read and TEXT the message without its leading ": " (with no ":LINE" for
// NoOutputFiles); a `detail` (the name of a file not found) ends TEXT as ": DETAIL", in place of
// its "!". Nothing is printed while a file failure is pending, but the report still counts.
void report_error(Console& console, ErrorCode code, LineNumber line_number,
                  std::string_view detail = {});

// Writes the warning "FILE:LINE: warning: TEXT" about the line `line_number` of `file` to the
// error sink, and counts it, where the console takes warnings. A warning never touches standard
// output.
void report_warning(Console& console, std::string_view file, LineNumber line_number,
                    std::string_view text);

}  // namespace skarvel
