#include "script/include_file.h"

#include <cerrno>
#include <string>

#include "console/error_catalogue.h"
#include "script/dispatch.h"
#include "script/page_selector.h"

namespace skarvel {

namespace {

// Only a file that is not there is "not found"; any other failure to open one is the system's.
bool not_there(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR || error_number == EISDIR;
}

}  // namespace

void interpret_file(RunState& run, TextInput& input, std::string_view name, bool take_includes) {
  const std::string_view outer_file = run.io.line_file;
  const bool outer_in_line = run.io.in_line;
  run.io.line_file = name;
  run.io.in_line = false;
  skip_byte_order_mark(input);
  for (;;) {
    // What the last line printed is out before a read that may wait on a pipe. A read that
    // fails makes the data look ended, so the end test needs a check point only when it is true.
    check_point(run);
    skip_empty_lines(input);
    if (input.at_end()) {
      check_point(run);
      break;
    }
    read_source_line(input, run.line, run.line_number);
    run.io.in_line = true;
    const char letter = run.line.at(0);
    if (take_includes && (letter == 'i' || letter == 'I')) {
      handle_include(run);
    } else {
      interpret_line(run);
    }
    finish_line(run.line);
    run.io.in_line = false;
  }
  run.io.line_file = outer_file;
  run.io.in_line = outer_in_line;
}

void handle_include(RunState& run) {
  select_targets(run.line, run.pages, run.console, run.line_number);
  const std::size_t name_start = run.line.param_pos + 1;
  // Nothing after the separator: no name at all. A name cut short by a zero byte is looked for.
  if (run.line.length() <= name_start) {
    report_error(run.console, ErrorCode::ParameterMissing, run.line_number);
    return;
  }
  const std::string name(kept_name(param_text(run.line, name_start), run.fs));
  // The included file's lines take the place of this one.
  finish_line(run.line);
  Opened<ByteSource> opened = run.fs.open_for_reading(system_name(name, run.fs));
  if (opened.file == nullptr) {
    if (!not_there(opened.error_number)) {
      run.io.record(opened.error_number, "opening", name);
      check_point(run);
    }
    report_error(run.console, ErrorCode::IncludeFileNotFound, run.line_number);
    return;
  }
  TextInput input(std::move(opened.file), run.io, name);
  const std::optional<FileId> id = input.identity();
  // Reading a page while writing it could go on for ever.
  if (id.has_value() && run.pages.writes_to(*id)) {
    report_error(run.console, ErrorCode::IncludeIsPage, run.line_number);
    return;
  }
  run.console.write("Adding include file: ");
  run.console.write(name);
  run.console.write("...");
  run.console.line_end();
  check_point(run);

  const std::uint16_t saved_line_number = run.line_number;
  // Between the include file's lines, this line is being carried out.
  run.io.include_line = {run.io.line_file, saved_line_number};
  run.line_number = 0;
  note_input(run, system_name(name, run.fs), id);
  interpret_file(run, input, name, false);
  run.io.include_line = {};
  // The last line read may lie in the include file's buffer, which goes with the file.
  run.line.text = {};
  run.line_number = saved_line_number;
  input.close();
  check_point(run);
}

}  // namespace skarvel
