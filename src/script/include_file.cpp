#include "script/include_file.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "console/error_catalogue.h"
#include "script/dispatch.h"
#include "script/page_selector.h"
#include "script/warnings.h"

namespace skarvel {

namespace {

// Only a file that is not there is "not found"; any other failure to open one is the system's.
bool is_missing_file(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR || error_number == EISDIR;
}

}  // namespace

void interpret_file(RunState& run, TextInput& input, std::string_view name, bool take_includes) {
  run.location.file = name;
  run.location.in_line = false;
  refuse_utf16(run, input, name);
  skip_byte_order_mark(input);
  // Until a line holds a line end of the other kind, which is told once per file.
  bool ends_checked = !run.console.takes_warnings();
  for (;;) {
    // What the last line printed is out before a read that may wait on a pipe. A read that
    // fails makes the data look ended, so the end test needs a check point only when it is true.
    check_point(run);
    skip_empty_lines(input, run.location.line);
    if (input.at_end()) {
      check_point(run);
      break;
    }
    read_source_line(input, run.line, run.location.line);
    // A line that a failed read or a stop cut short is never carried out.
    if (input.cut_short()) [[unlikely]]
      check_point(run);
    run.location.in_line = true;
    if (!ends_checked) ends_checked = check_line_ends(run, input);
    // A long line streams into the pages before its end is read; should it never come, what
    // the line wrote is taken back.
    const bool streams = run.line.rest != nullptr;
    if (streams) [[unlikely]]
      run.pages.mark_page_files();
    const char letter = run.line.at(0);
    if (take_includes && (letter == 'i' || letter == 'I')) {
      handle_include(run);
    } else {
      interpret_line(run);
    }
    finish_line(run.line);
    if (!ends_checked && run.line.tally_byte != 0) [[unlikely]]
      ends_checked = finish_line_end_count(run, input);
    if (streams && input.cut_short()) [[unlikely]]
      run.pages.cut_back_page_files();
    run.location.in_line = false;
  }
}

void handle_include(RunState& run) {
  select_targets(run.line, run.pages, run.console, run.location.line);
  const std::size_t name_start = run.line.param_pos + 1;
  // Nothing after the separator: no name at all. A name cut short by a zero byte is looked for.
  if (run.line.length() <= name_start) {
    report_error(run.console, ErrorCode::ParameterMissing, run.location.line);
    return;
  }
  const std::string name(kept_name(param_text(run.line, name_start), run.fs));
  // The included file's lines take the place of this one, which must have come whole.
  if (!finish_whole_line(run.line)) check_point(run);
  refuse_irregular_input(run, std::string(system_name(name, run.fs)), name);
  Opened<ByteSource> opened = run.fs.open_for_reading(system_name(name, run.fs));
  if (opened.file == nullptr) {
    if (!is_missing_file(opened.error_number)) {
      run.io.record(opened.error_number, "opening", name);
      check_point(run);
    }
    report_error(run.console, ErrorCode::IncludeFileNotFound, run.location.line, name);
    std::string missing = system_name(name, run.fs);
    if (std::find(run.missing.begin(), run.missing.end(), missing) == run.missing.end()) {
      run.missing.push_back(std::move(missing));
    }
    return;
  }
  const std::optional<FileId> pipe = opened.file->pipe_identity();
  TextInput input(std::move(opened.file), run.io, name);
  const std::optional<FileId> id = input.identity();
  // Reading a page while writing it could go on for ever.
  if (id.has_value() && run.pages.writes_to(*id)) {
    report_error(run.console, ErrorCode::IncludeIsPage, run.location.line);
    return;
  }
  // A page of another run of the build is read once that run has ended, never half-written.
  if (PageClaims* claims = run.pages.claims(); claims != nullptr && id.has_value()) {
    const std::string other =
        claims->take_input(*id, run.pages.claimant(), run.pages.script(), run.io.stop_signal);
    check_point(run);
    if (!other.empty()) {
      run.io.record(EDEADLK, "opening", name,
                    "the run of " + other + " writes it and waits for a page of this run");
      check_point(run);
    }
  }
  if (!run.quiet) {
    run.console.write("Adding include file: ");
    run.console.write(name);
    run.console.write("...");
    run.console.line_end();
  }
  check_point(run);

  note_input(run, system_name(name, run.fs), id, pipe);
  {
    // Between the include file's lines, this line is being carried out; it is the line again
    // once they are done, however they end.
    LocationScope scope(run.location);
    run.location.include_line = {run.location.file, run.location.line};
    run.location.line = 0;
    interpret_file(run, input, name, false);
  }
  // A link address left waiting in the include file is named with it at the end. (After a
  // stop, nothing reads those notes again.)
  run.pages.keep_address_file(name);
  // The last line read may lie in the include file's buffer, which goes with the file.
  run.line.text = {};
  input.close();
  check_point(run);
}

}  // namespace skarvel
