#pragma once

#include <cstddef>
#include <string_view>

#include "script/run_state.h"

namespace skarvel {

// The bytes that may stand between a command and its parameter.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Warnings about lines that the author plainly meant to do something, but that do nothing or
// something else. Each names the line in run.line by run.location. The callers test for the
// case first, so that a line without one pays a test or two and no call.

// A line whose first byte (upper-cased: `letter`) is no command and no ';', or an i line of an
// include file.
void warn_no_command(RunState& run, char letter);

// An l or t line with neither a space nor a flag after its letter and page digits.
void warn_text_writes_nothing(RunState& run);

// The separator of an s, h, f or m line, at `pos`, when it is no tab either: it is dropped.
// `what` follows it ("text", "address").
void warn_separator_unless_tab(RunState& run, std::size_t pos, std::string_view what);

// Tests an s, h, f or m line's separator at `pos`, where the line has one. Inline, since nearly
// every such line passes the first test: its separator is a space.
inline void check_separator(RunState& run, std::size_t pos, std::string_view what) {
  const std::string_view text = run.line.text;
  if (pos < text.size() && text[pos] != ' ') [[unlikely]]
    warn_separator_unless_tab(run, pos, what);
}

// Tests the d line in run.line, which defines `page` as `name`: it may hold more than one page
// digit, or a name that starts with a blank.
void check_page_definition(RunState& run, std::size_t page, std::string_view name);

// The address of an h line that gets "http://" before it: one that names a file of the site
// (a page of the run, a file that exists, or, with no slash, by a page's or file's extension)
// is warned of.
void check_address_without_scheme(RunState& run, std::string_view address);

// Tests the line just read from `input` for line ends of the kind its first line end did not
// decide on: an LF alone where lines end at a CR joins two lines, and a CR alone where they end
// at an LF stays in the line. Warns of the first line that holds any and returns true, after
// which its file needs no more tests. A long line is counted as its rest passes: then
// finish_line_end_count() gives the verdict, once the line is done.
bool check_line_ends(RunState& run, const TextInput& input);
bool finish_line_end_count(RunState& run, const TextInput& input);

// At the end of the script: each defined page whose link address still waits for its link
// text, named at the address's line.
void warn_links_left_open(RunState& run);

}  // namespace skarvel
