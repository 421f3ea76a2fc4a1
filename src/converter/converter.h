#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "converter/short_lines.h"
#include "script/run_state.h"
#include "script/text_input.h"

namespace skarvel {

// The script's name for an HTML file: its last three bytes replaced by "txt".
std::string script_name_for(std::string_view html_name);

// The slack that the converter's HTML input must be built with: short lines are found and
// copied by block loads that reach past the buffered data.
inline constexpr std::size_t html_input_slack = short_line;

// Copies every line of `html` (built with html_input_slack) to `out` as an "S " line ended by
// CR LF (an LF alone gets a CR); a last line without line end stays without one, and a zero
// byte ends what is taken of its line.
void convert_html_to_source(TextInput& html, OutputFile& out, bool keep_last = false);

// The convert mode: writes the page script for the HTML file `html_name`. Returns the exit
// status: 0, or 10 when the HTML file cannot be opened or the script would replace it.
// With `line_ends`, the script's lines end so, and a last line of the HTML file without a line
// end becomes an "s" line, which writes none: the script builds the file back byte for byte.
int run_convert(RunState& run, const std::string& html_name,
                std::optional<OutputLineEnds> line_ends = std::nullopt);

}  // namespace skarvel
