#include "driver/run.h"

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "console/error_catalogue.h"
#include "converter/converter.h"
#include "driver/depfile.h"
#include "script/include_file.h"
#include "script/run_state.h"
#include "script/warnings.h"

namespace skarvel {

namespace {

constexpr std::string_view version = "Skarvel v.0.9.b";
constexpr std::string_view credit = " by The Skarvel Authors";
constexpr std::string_view home_address = "skarvel.example.org";

void write_banner(RunState& run) {
  Console& console = run.console;
  say_line_or_stop(run, "");
  say_line_or_stop(run, "");
  const std::uint8_t saved = console.text_attribute();
  console.set_text_color(color::light_green);
  say_or_stop(run, version);
  console.write_colored_line(credit, color::green);
  console.set_text_color(color::white);
  say_or_stop(run, "Thanks for using. Visit ");
  console.set_text_color(color::light_green);
  say_or_stop(run, home_address);
  console.set_text_color(color::white);
  say_line_or_stop(run, " to try my other useful programs.");
  console.set_text_color(saved);
  say_line_or_stop(run, "");
}

void write_summary(RunState& run) {
  Console& console = run.console;
  std::size_t defined = 0;
  for (const PageSlot& slot : run.pages.slots())
    defined += slot.is_open ? 1 : 0;
  if (defined > 0 && console.error_count() == 0 && !run.quiet) {
    say_line_or_stop(run, "");
    say_line_or_stop(run, "Successfully created:");
    for (const PageSlot& slot : run.pages.slots()) {
      if (!slot.is_open) continue;
      console.write(slot.file_name);
      console.write(" - ");
      console.write_number(slot.line_count);
      say_line_or_stop(run, " line(s)");
    }
  }
  if (defined == 0) report_error(console, ErrorCode::NoOutputFiles, run.location.line);
  if (console.error_count() > 0) {
    // Quiet, the total follows the reports with no empty line, and ends its own line.
    if (!run.quiet || !console.at_line_start()) say_line_or_stop(run, "");
    const std::uint8_t saved = console.text_attribute();
    console.set_text_color(color::light_red);
    console.write("Found errors: ");
    console.write_number(console.error_count());
    console.set_text_color(saved);
    if (run.quiet) console.line_end();
    check_point(run);
  }
}

// What the options before a script's name ask for.
struct Options {
  bool strict = false;
  bool error_lines = false;
  bool warnings = true;
  bool quiet = false;
  std::optional<std::string> depfile;
  bool build_only = false;  // an option the convert mode does not take was given
};

// Takes one option word into `options`; false for a word that is none of them.
bool take_option(std::string_view word, Options& options) {
  constexpr std::string_view depfile = "--depfile=";
  if (word == "--quiet") {
    options.quiet = true;
    return true;
  }
  if (word == "--strict") {
    options.strict = true;
  } else if (word == "--error-format=gnu") {
    options.error_lines = true;
  } else if (word == "--no-warnings") {
    options.warnings = false;
  } else if (word.starts_with(depfile) && word.size() > depfile.size()) {
    options.depfile = std::string(word.substr(depfile.size()));
  } else {
    return false;
  }
  options.build_only = true;
  return true;
}

int usage_error(RunState& run) {
  // Nothing is opened: the usage lines show what was meant, "/C" or "-c" for "/c" included.
  write_usage(run.console);
  return status_usage;
}

int run_build(RunState& run, const std::string& name, const Options& options) {
  Opened<ByteSource> opened = run.fs.open_for_reading(system_name(name, run.fs));
  if (opened.file == nullptr) {
    // An open that a stop signal cut short (a FIFO with no writer yet) found nothing missing.
    check_point(run);
    return report_input_not_found(run.console, name);
  }
  const std::optional<FileId> pipe = opened.file->pipe_identity();
  TextInput script(std::move(opened.file), run.io, name);
  note_input(run, system_name(name, run.fs), script.identity(), pipe);
  if (!run.quiet) {
    run.console.write("Found input file: ");
    run.console.write(name);
    say_line_or_stop(run, "");
  }
  // The script's name stays the file being read after its last line, for the error of no line;
  // the location goes when the build does, however it ends.
  LocationScope scope(run.location);
  run.location = {name, 0, false, {}};
  if (options.error_lines) run.console.enable_error_lines();
  if (options.warnings) run.console.enable_warnings();
  interpret_file(run, script, name, true);
  warn_links_left_open(run);
  run.pages.write_line_to_targets("</font>");
  if (!run.quiet) {
    say_line_or_stop(run, "");
    run.console.write_number(run.location.line);
    say_line_or_stop(run, " line(s) processed.");
  }
  // Every page is on the disk, whole, before the summary says so; a page that cannot be
  // written out stops the run here instead.
  run.pages.close_pages();
  check_point(run);
  write_summary(run);
  script.close();
  check_point(run);
  if (options.depfile.has_value()) {
    write_depfile(run, *options.depfile);
    check_point(run);
  }
  const bool findings = run.console.error_count() > 0 || run.console.warning_count() > 0;
  return options.strict && findings ? status_script_errors : 0;
}

int run_mode(RunState& run, const std::vector<std::string>& words) {
  // Only the exact single word is a switch: "./--help" still names a script.
  const bool alone = words.size() == 1;
  if (alone && words[0] == "--version") {
    say_line_or_stop(run, version);
    return 0;
  }
  // Options come first. Any other word that starts with "--" is a mistake, never a name: a
  // script named so is written "./--name". A --quiet before it leaves out the banner too.
  Options options;
  std::size_t first = 0;
  bool unknown = false;
  for (; first < words.size() && words[first].starts_with("--"); ++first) {
    if (!take_option(words[first], options)) {
      unknown = true;
      break;
    }
  }
  run.quiet = options.quiet;
  if (!run.quiet) write_banner(run);
  if (alone && words[0] == "--help") {
    write_help(run.console);
    return 0;
  }
  if (words.empty()) {
    report_error(run.console, ErrorCode::NoInputFile, run.location.line);
    return status_usage;
  }
  const std::size_t count = words.size() - first;
  if (unknown || count == 0) return usage_error(run);
  const std::string name{kept_name(words[first], run.fs)};
  // The convert mode takes --quiet alone.
  if (count == 2 && words[first + 1] == "/c" && !options.build_only) {
    return run_convert(run, name);
  }
  if (count != 1) return usage_error(run);
  return run_build(run, name, options);
}

}  // namespace

std::vector<std::string> command_words(int argc, const char* const* argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string word;
    for (const char* c = argv[i]; *c != '\0'; ++c) {
      if (static_cast<unsigned char>(*c) <= 0x20) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else {
        word.push_back(*c);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

int run(const std::vector<std::string>& words, FileSystem& fs, ByteSink& console_out,
        bool use_color, ByteSink* error_out, const std::atomic<int>* interrupted,
        std::size_t write_buffer_size) {
  RunState state(fs, console_out, use_color, error_out, interrupted);
  state.write_buffer_size = write_buffer_size;
  int status = 0;
  try {
    status = run_mode(state, words);
    // A console that failed at the very end must not pass for success.
    check_point(state);
    return status;
  } catch (const RunStopped& stop) {
    if (stop.signal_number != 0) {
      state.console.write_interrupt_report(stop.signal_number);
      status = status_interrupted(stop.signal_number);
    } else {
      state.console.write_failure_report(stop.error_number, state.io.detail);
      status = stop.error_number;
    }
  } catch (const std::bad_alloc&) {
    // Memory stays bounded for any input, so this is a system that has almost none to give.
    state.io.record(ENOMEM);
    status = ENOMEM;
    try {
      state.console.write_failure_report(ENOMEM);
    } catch (const std::bad_alloc&) {
      // Not even the report fits; the status still says why.
    }
  }
  // What the pages took before the run stopped is kept.
  state.pages.close_pages();
  return status;
}

}  // namespace skarvel
