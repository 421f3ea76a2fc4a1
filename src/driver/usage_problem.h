#pragma once

#include <string>
#include <string_view>

namespace skarvel {

// The option of --help nearest to `word` (an option or switch that was not understood), as
// --help writes it ("--jobs=N"): one with its name and another value, the one it begins, or one
// a slip or two of the keys away; "/c" for a switch that looks like it. Empty when none is near.
std::string nearest_option(std::string_view word);

// "skarvel: TEXT (skarvel --help lists them)" and a line end: what standard error says of a
// command line that was not understood, beside the usage lines.
std::string usage_problem_line(std::string_view text);

// The line for `word`, which is no option: "unknown option 'WORD'", and "; did you mean
// 'OPTION'?" when one is near.
std::string unknown_option_line(std::string_view word);

}  // namespace skarvel
