#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/text_input.h"

namespace skarvel {

// The script line being interpreted, without its line end. Lines of any length are held whole.
struct SourceLine {
  // The line's bytes. A line that lies whole in the reader's buffer is seen there, without a
  // copy, until the next read from its file; any other line is put together in `storage`.
  std::string_view text;
  std::string storage;
  std::size_t param_pos = 1;  // just after the command letter and its page digits
  // Set by the reader when it knows the line holds no zero byte, so parameters need no search.
  bool zero_free = false;

  std::size_t length() const { return text.size(); }
  // The byte at `pos`, or 0 past the end of the line (as if the line were zero-filled).
  char at(std::size_t pos) const { return pos < text.size() ? text[pos] : '\0'; }
};

// Passes empty lines (a CR, with one LF after it) in front of the next line, so that neither
// a run of them nor one at the start of a file is read as a line or counted.
void skip_empty_lines(TextInput& input);

// Reads the next line into `line` and counts it in `line_number` (wrapping after 65535). The
// caller has found input.at_end() false.
void read_source_line(TextInput& input, SourceLine& line, std::uint16_t& line_number);

// The parameter from `start` to the end of the line; a zero byte ends it early. Empty when
// `start` lies at or past the end.
std::string_view param_text(const SourceLine& line, std::size_t start);

}  // namespace skarvel
