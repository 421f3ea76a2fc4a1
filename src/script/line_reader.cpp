#include "script/line_reader.h"

#include <algorithm>

namespace skarvel {

void skip_byte_order_mark(TextInput& input) {
  input.look_ahead(3);
  if (input.buffered().starts_with("\xEF\xBB\xBF")) input.pass(3);
}

void read_source_line(TextInput& input, SourceLine& line, LineNumber& line_number) {
  ++line_number;
  line.rest = nullptr;
  // Most lines lie in the input's buffer with their line end: one search, and the line is seen
  // where it lies, with no copy and no byte-by-byte steps. The first byte is no line end.
  const std::string_view rest = input.buffered();
  if (rest.size() > 1) {
    if (input.line_ends() == LineEnds::Cr) [[likely]] {
      const std::size_t reach = std::min(rest.size(), line_head + 1) - 1;
      if (const void* found = std::memchr(rest.data() + 1, cr, reach); found != nullptr) {
        const std::size_t n =
            static_cast<std::size_t>(static_cast<const char*>(found) - rest.data());
        if (n + 1 < rest.size() && rest[n + 1] == lf) {
          line.text = rest.substr(0, n);
          line.holds_no_zero = input.bytes_before_zero() >= n;
          input.pass(n + 2);
          return;
        }
      }
    } else if (input.line_ends() == LineEnds::Lf) {
      // Room for a whole head and a CR before the LF.
      const std::size_t reach = std::min(rest.size(), line_head + 2) - 1;
      if (const void* found = std::memchr(rest.data() + 1, lf, reach); found != nullptr) {
        const std::size_t end =
            static_cast<std::size_t>(static_cast<const char*>(found) - rest.data());
        const std::size_t n = rest[end - 1] == cr ? end - 1 : end;
        if (n <= line_head) {
          line.text = rest.substr(0, n);
          line.holds_no_zero = input.bytes_before_zero() >= n;
          input.pass(end + 1);
          return;
        }
      }
    }
  }
  line.storage.clear();
  line.holds_no_zero = false;
  // The first byte is taken before any test, so a line always holds at least one byte.
  line.storage.push_back(input.next_char());
  input.take_line(line.storage, line_head);
  line.text = line.storage;
  if (!input.at_line_end()) {
    line.rest = &input;
    return;
  }
  input.skip_line_end();
}

void pass_rest_of_line(SourceLine& line) {
  TextInput& input = *line.rest;
  for (std::string_view piece; !(piece = input.span_of_line()).empty();) {
    tally_rest(line, piece);
    input.pass(piece.size());
  }
  input.skip_line_end();
  line.rest = nullptr;
}

std::string_view param_text(const SourceLine& line, std::size_t start) {
  if (start >= line.text.size()) return {};
  std::string_view rest(line.text.data() + start, line.text.size() - start);
  if (line.holds_no_zero) return rest;
  if (const void* nul = std::memchr(rest.data(), '\0', rest.size()); nul != nullptr) {
    rest = rest.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - rest.data()));
  }
  return rest;
}

}  // namespace skarvel
