#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "script/text_input.h"

namespace skarvel {

// The part of a line that is held whole: its command letter, page digits, flags, separator and
// the start of its parameter. The rest of a longer line passes through in pieces, so memory does
// not grow with the length of a line.
inline constexpr std::size_t line_head = 4096;

// The script line being interpreted, without its line end: its head, and the input that holds
// the rest of a line longer than that.
struct SourceLine {
  // The line's bytes (of a long line: its head). A line that lies whole in the reader's buffer
  // is seen there, without a copy, until the next read from its file; any other line is put
  // together in `storage`.
  std::string_view text;
  std::string storage;
  std::size_t param_pos = 1;  // just after the command letter and its page digits
  // Set by the reader when it knows the line holds no zero byte, so parameters need no search.
  bool holds_no_zero = false;
  // The input that the rest of a line longer than its head still lies in; null for a line held
  // whole.
  TextInput* rest = nullptr;
  // While not 0: the byte whose count in the rest of a long line is added to `tally` as the
  // rest is passed.
  char tally_byte = 0;
  std::uint64_t tally = 0;

  std::size_t length() const { return text.size(); }
  // The byte at `pos`, or 0 past the end of the line (as if the line were zero-filled).
  char at(std::size_t pos) const { return pos < text.size() ? text[pos] : '\0'; }
};

// Passes a UTF-8 byte order mark (EF BB BF) at the start of a file, which some editors write:
// it would make the first line a comment.
void skip_byte_order_mark(TextInput& input);

// Passes empty lines (a line end with nothing before it) in front of the next line: they do
// nothing, but each is counted in `line_number`, so that lines are numbered as editors number
// them.
inline void skip_empty_lines(TextInput& input, LineNumber& line_number) {
  // Most lines begin with a byte above CR: one test passes them.
  for (int b = input.peek(); b <= cr && (b == cr || b == lf) && input.at_line_end();
       b = input.peek()) {
    input.skip_line_end();
    ++line_number;
  }
}

// Reads the next line (of a long line: its head) into `line` and counts it in `line_number`
// The caller has found input.at_end() false, and calls finish_line()
// when it is done with the line.
void read_source_line(TextInput& input, SourceLine& line, LineNumber& line_number);

void pass_rest_of_line(SourceLine& line);

// Passes over what is left of a long line, and its line end.
inline void finish_line(SourceLine& line) {
  if (line.rest != nullptr) pass_rest_of_line(line);
}

// finish_line, then whether the line came whole: false when a failed read or a stop signal cut it
// short, and it must not be carried out.
inline bool finish_whole_line(SourceLine& line) {
  TextInput* input = line.rest;
  if (input == nullptr) return true;
  pass_rest_of_line(line);
  return !input->cut_short();
}

// The parameter from `start` to the end of the line's head; a zero byte ends it early. Empty
// when `start` lies at or past the end.
std::string_view param_text(const SourceLine& line, std::size_t start);

// Whether `param`, taken by param_text, goes on past the line's head: no zero byte ended it.
inline bool param_continues(const SourceLine& line, std::string_view param) {
  return line.rest != nullptr && !param.empty() &&
         param.data() + param.size() == line.text.data() + line.text.size();
}

// Counts line.tally_byte in `piece`, a piece of a long line's rest, where it is asked for.
inline void tally_rest(SourceLine& line, std::string_view piece) {
  if (line.tally_byte != 0) [[unlikely]]
    line.tally +=
        static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), line.tally_byte));
}

// Hands the rest of a long line's parameter to `write`, piece by piece, up to the line end or a
// zero byte, which ends the parameter (finish_line passes over what follows it).
template <typename Write>
void pass_rest_of_param(SourceLine& line, Write&& write) {
  for (std::string_view piece; !(piece = line.rest->span_of_line()).empty();) {
    if (const void* zero = std::memchr(piece.data(), '\0', piece.size()); zero != nullptr) {
      const auto n = static_cast<std::size_t>(static_cast<const char*>(zero) - piece.data());
      write(piece.substr(0, n));
      tally_rest(line, piece.substr(0, n));
      line.rest->pass(n);
      return;
    }
    write(piece);
    tally_rest(line, piece);
    line.rest->pass(piece.size());
  }
}

}  // namespace skarvel
