#include "script/dispatch.h"

#include <algorithm>
#include <string>

#include "console/error_catalogue.h"
#include "script/link_pairing.h"
#include "script/markup.h"
#include "script/page_selector.h"
#include "script/value_commands.h"
#include "script/warnings.h"

namespace skarvel {

namespace {

// Only a-z change: bytes are never interpreted in any character set.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_input_file(const RunState& run, const std::optional<FileId>& id) {
  if (!id.has_value()) return false;
  if (std::any_of(run.inputs.begin(), run.inputs.end(),
                  [&](const InputFile& input) { return input.id == id; })) {
    return true;
  }
  // Another run of the build reads it: a page there would be read half-written.
  const PageClaims* claims = run.pages.claims();
  return claims != nullptr && !claims->reader(*id, run.pages.claimant()).empty();
}

// A page that writes to a pipe the run reads from holds the pipe open: its end never comes.
bool is_input_pipe(const RunState& run, const std::optional<FileId>& pipe) {
  return pipe.has_value() &&
         std::any_of(run.inputs.begin(), run.inputs.end(),
                     [&](const InputFile& input) { return input.pipe == pipe; });
}

void define_page(RunState& run) {
  const char digit = run.line.at(1);
  // Any byte but a digit names page 0; position 2 is the separator.
  const std::size_t page = digit >= '0' && digit <= '9' ? static_cast<std::size_t>(digit - '0') : 0;
  std::string_view name = kept_name(param_text(run.line, 3), run.fs);
  // A page is made only by a line that came whole.
  if (!finish_whole_line(run.line)) check_point(run);
  if (name.empty()) {
    report_error(run.console, ErrorCode::ParameterMissing, run.location.line);
    return;
  }
  check_page_definition(run, page, name);
  const std::string path = run.pages.page_path(name, run.fs);
  if (path.empty()) check_point(run);
  const std::optional<FileId> id = run.fs.identity(path);
  if (is_input_file(run, id) || is_input_pipe(run, run.fs.pipe_identity(path))) {
    report_error(run.console, ErrorCode::OutputOverwritesInput, run.location.line);
    return;
  }
  if (id.has_value() &&
      (id == run.console_file || (run.console.may_write_error_sink() && id == run.error_file))) {
    report_error(run.console, ErrorCode::PageIsConsole, run.location.line);
    return;
  }
  // The page's values were those of its earlier file.
  run.values.clear_page(page);
  if (!run.pages.open_page(page, name, run.fs, run.write_buffer_size)) {
    // Another run began to read it since the test above.
    report_error(run.console, ErrorCode::OutputOverwritesInput, run.location.line);
    return;
  }
  if (run.quiet) return;
  std::string message = "Creating HTML file: ";
  message += name;
  message += "...";
  run.console.write_colored_line(cut_message(message), color::yellow);
}

void raw_source(bool whole_line, RunState& run) {
  check_separator(run, run.line.param_pos, "text");
  // The letter with at most one more byte writes an empty whole line, in either case.
  if (run.line.length() <= 2) {
    run.pages.write_line_to_targets({});
    return;
  }
  std::string_view text = param_text(run.line, run.line.param_pos + 1);
  if (param_continues(run.line, text)) {
    run.pages.write_to_targets(text);
    pass_rest_of_param(run.line,
                       [&](std::string_view piece) { run.pages.write_to_targets(piece); });
    // All of it is written; a whole line still takes its line end.
    text = {};
  }
  if (whole_line) {
    run.pages.write_line_to_targets(text);
  } else {
    run.pages.write_to_targets(text);
  }
}

}  // namespace

void interpret_line(RunState& run) {
  run.fragment.clear();
  const char first = run.line.at(0);
  const char letter = upper(first);
  const bool whole_line = first == letter;
  if (letter == 'D') {
    define_page(run);
    return;
  }
  select_targets(run.line, run.pages, run.console, run.location.line);
  switch (letter) {
    case 'E':
      if (may_name_values(run.line)) {
        write_with_values(whole_line, run);
        break;
      }
      // One call of raw_source, which stays inline for the S lines.
      [[fallthrough]];
    case 'S':
      raw_source(whole_line, run);
      break;
    case 'V':
      set_value(run);
      break;
    case 'H':
    case 'F':
    case 'M':
      write_address(letter, whole_line, run);
      break;
    case 'L':
    case 'T':
      write_text(letter, whole_line, run);
      break;
    default:
      // Comments, i lines of an included file, and every byte that names no command, write
      // nothing; only comments mean to.
      if (letter != ';') warn_no_command(run, letter);
      break;
  }
  update_link_states(run.pages, run.console, run.location.line, letter);
}

}  // namespace skarvel
