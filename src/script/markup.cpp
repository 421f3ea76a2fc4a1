#include "script/markup.h"

#include <string_view>

#include "console/error_catalogue.h"
#include "script/link_pairing.h"
#include "script/warnings.h"

namespace skarvel {

namespace {

// Lines shorter than this have no room for a parameter.
constexpr std::size_t min_command_length = 3;

bool report_short_line(const SourceLine& line, Console& console, LineNumber line_number) {
  if (line.length() >= min_command_length) return false;
  report_error(console, ErrorCode::ParameterMissing, line_number);
  return true;
}

// Whether `address` begins with `scheme` (lower case), in any mix of case.
bool names_scheme(std::string_view address, std::string_view scheme) {
  if (address.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = address[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

// A path on the same site, or a place in the same page: the browser resolves it, so no scheme
// may go before it.
bool is_local(std::string_view address) {
  return address.starts_with('/') || address.starts_with('#') || address.starts_with("./") ||
         address.starts_with("../");
}

constexpr std::string_view link_open = "<a href=\"";

// The start of a link to `address` for the command h, f or m: an address that already names the
// command's scheme is written as it stands, and so is a local address of h; any other comes
// after the scheme.
std::string_view link_start(char command, std::string_view address) {
  switch (command) {
    case 'H':
      if (names_scheme(address, "http://") || names_scheme(address, "https://") ||
          is_local(address)) {
        break;
      }
      return "<a href=\"http://";
    case 'F':
      if (names_scheme(address, "ftp://")) break;
      return "<a href=\"ftp://";
    default:
      if (names_scheme(address, "mailto:")) break;
      return "<a href=\"mailto:";
  }
  return link_open;
}

// Writes the rest of a long line's parameter after the fragment built so far, which ends with
// the parameter's head; the fragment is then empty for what follows the parameter.
void emit_long_param(RunState& run) {
  run.pages.write_to_targets(run.fragment);
  pass_rest_of_param(run.line, [&](std::string_view piece) { run.pages.write_to_targets(piece); });
  run.fragment.clear();
}

// Writes the fragment built so far, which ends with the parameter `param`, then `close` and
// `link_end`.
void emit(bool whole_line, RunState& run, std::string_view param, std::string_view close,
          std::string_view link_end = {}) {
  if (param_continues(run.line, param)) emit_long_param(run);
  run.fragment += close;
  run.fragment += link_end;
  if (whole_line) {
    run.pages.write_line_to_targets(run.fragment);
  } else {
    run.pages.write_to_targets(run.fragment);
  }
}

}  // namespace

void write_address(char command, bool whole_line, RunState& run) {
  const SourceLine& line = run.line;
  std::string& fragment = run.fragment;
  if (report_short_line(line, run.console, run.location.line)) return;
  std::size_t separator = line.param_pos;
  std::string_view close = "\">";
  if (command != 'M' && line.at(separator) == 'b') {
    // b right after the letter and digits opens the link in a new window.
    ++separator;
    close = "\" target=\"_blank\">";
  }
  check_separator(run, separator, "address");
  const std::string_view param = param_text(line, separator + 1);
  fragment = link_start(command, param);
  // An address longer than the line's head names no file.
  if (command == 'H' && fragment.size() > link_open.size() && !param_continues(line, param)) {
    check_address_without_scheme(run, param);
  }
  fragment += param;
  emit(whole_line, run, param, close);
  run.pages.note_address({run.location.file, run.location.line});
}

void write_text(char command, bool whole_line, RunState& run) {
  const SourceLine& line = run.line;
  std::string& fragment = run.fragment;
  if (report_short_line(line, run.console, run.location.line)) return;
  const std::size_t p = line.param_pos;
  const char c0 = line.at(p);
  const char c1 = line.at(p + 1);
  if (command == 'L') {
    check_link_text(run.pages, run.console, run.location.line, c0 == ' ' || c0 == 'b' || c0 == 'i');
  }
  std::string_view open;
  std::string_view close;
  std::size_t start = p + 2;
  if (c0 == ' ') {
    start = p + 1;
  } else if ((c0 == 'b' && c1 == 'i') || (c0 == 'i' && c1 == 'b')) {
    open = "<b><i>";
    close = "</i></b>";
    start = p + 3;
  } else if (c0 == 'b') {
    open = "<b>";
    close = "</b>";
  } else if (c0 == 'i') {
    open = "<i>";
    close = "</i>";
  } else {
    // Neither a space nor a flag: nothing is written.
    warn_text_writes_nothing(run);
    return;
  }
  const std::string_view param = param_text(line, start);
  fragment = open;
  fragment += param;
  emit(whole_line, run, param, close, command == 'L' ? "</a>" : "");
}

}  // namespace skarvel
