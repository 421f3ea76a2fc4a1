#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "console/error_catalogue.h"
#include "converter/converter.h"
#include "driver/depfile.h"
#include "driver/output_order.h"
#include "live/serve_address.h"
#include "live/watch_loop.h"
#include "script/include_file.h"
#include "script/run_state.h"
#include "script/warnings.h"
#include "skarvel_version.h"

namespace skarvel {

namespace {

constexpr std::string_view version = "Skarvel v." SKARVEL_VERSION;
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
  bool check_links = false;
  std::optional<std::string> depfile;
  bool build_only = false;  // an option the convert mode does not take was given
  std::optional<std::size_t> jobs;
  bool watch = false;  // --watch, --poll or --serve, which imply it
  bool poll = false;
  std::optional<ServeAddress> serve;  // --serve[=[ADDR:]PORT]
};

// What one of many runs shares with the others: the page files, and its part of the dependency
// file.
struct RunShare {
  PageClaims* claims = nullptr;
  std::size_t index = 0;
  std::string script;
  std::optional<std::string> rules;  // its rules, when a dependency file is asked for
  std::vector<GuardedFile> guarded;
  SiteLinks* links = nullptr;  // the pages of all the runs, when their links are checked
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
  } else if (word.starts_with("--serve")) {
    options.serve = parse_serve_word(word);
    if (!options.serve) return false;
    options.watch = true;
  } else if (word == "--check-links") {
    options.check_links = true;
  } else if (word.starts_with(depfile) && word.size() > depfile.size()) {
    options.depfile = std::string(word.substr(depfile.size()));
  } else if (constexpr std::string_view jobs = "--jobs="; word.starts_with(jobs)) {
    std::size_t n = 0;
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data() + jobs.size(), end, n);
    if (error != std::errc() || stop != end || n == 0) return false;
    options.jobs = n;
  } else if (word == "--watch") {
    options.watch = true;
  } else if (word == "--poll") {
    options.watch = true;
    options.poll = true;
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

int run_build(RunState& run, const std::string& name, const Options& options, RunShare* share) {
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
  // Without warnings, a broken link has nowhere to be told.
  std::optional<SiteLinks> own_links;
  SiteLinks* links = nullptr;
  if (options.check_links && options.warnings) {
    links = share != nullptr ? share->links : &own_links.emplace();
    const std::size_t index = share != nullptr ? share->index : 0;
    links->start_run(index, run.location);
    run.pages.check_links(*links, index);
  }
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
  if (links != nullptr) links->finish_run(share != nullptr ? share->index : 0);
  write_summary(run);
  script.close();
  check_point(run);
  // The links of many runs are checked once they have all ended.
  if (own_links.has_value()) {
    for (const LinkWarning& warning : own_links->check(run.fs))
      report_warning(run.console, warning.file, warning.line, warning.text);
    check_point(run);
  }
  if (options.depfile.has_value() && share != nullptr) {
    // The rules of many runs go into one file, written once they have all ended.
    share->rules = depfile_rules(run, *options.depfile);
    check_point(run);
    share->guarded = guarded_files(run);
  } else if (options.depfile.has_value()) {
    write_depfile(run, *options.depfile);
    check_point(run);
  }
  const bool findings = run.console.error_count() > 0 || run.console.warning_count() > 0;
  return options.strict && findings ? status_script_errors : 0;
}

int run_mode(RunState& run, const std::vector<std::string>& words, RunShare* share) {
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
  // Watching is the watch loop's, never a single run's.
  if (count != 1 || options.watch) return usage_error(run);
  return run_build(run, name, options, share);
}

// Writes the one line that says why the run stopped; returns the run's status.
int report_stop(RunState& state, const RunStopped& stop) {
  if (stop.signal_number != 0) {
    state.console.write_interrupt_report(stop.signal_number);
    return status_interrupted(stop.signal_number);
  }
  state.console.write_failure_report(stop.error_number, state.io.detail);
  return stop.error_number;
}

// Puts what the run `state`, which ended with `status`, read, wrote and found into `record`.
void fill_record(RunState& state, int status, BuildRecord& record) {
  record.inputs.clear();
  for (const InputFile& input : state.inputs)
    record.inputs.push_back(input.name);
  record.missing = std::move(state.missing);
  record.pages.clear();
  for (const WrittenFile& page : state.pages.written_files())
    record.pages.push_back(page.name);
  record.findings = std::move(state.console.findings());
  record.status = status;
}

// The run-time failure that stopped a run, as a finding of the line it happened in (of the
// script, with no line, when it happened in none).
Finding failure_finding(const RunState& state, const std::string& script, int error_number) {
  const bool placed = !state.io.failed_file.empty();
  return {placed ? state.io.failed_file : script, placed ? state.io.failed_line : std::uint16_t{0},
          false, failure_report_text(error_number, state.io.detail)};
}

int run_one(const std::vector<std::string>& words, const RunSetup& setup, RunShare* share,
            BuildRecord* record = nullptr) {
  RunState state(setup.fs, setup.console_out, setup.use_color, setup.error_out, setup.interrupted);
  state.write_buffer_size = setup.write_buffer_size;
  if (share != nullptr) state.pages.share_files(*share->claims, share->index, share->script);
  if (record != nullptr) state.console.keep_findings();
  int status = 0;
  try {
    status = run_mode(state, words, share);
    // A console that failed at the very end must not pass for success.
    check_point(state);
    if (record != nullptr) fill_record(state, status, *record);
    return status;
  } catch (const RunStopped& stop) {
    status = report_stop(state, stop);
    if (record != nullptr && stop.signal_number == 0) {
      state.console.note_finding(
          failure_finding(state, words.empty() ? "" : words.back(), stop.error_number));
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
  if (record != nullptr) fill_record(state, status, *record);
  return status;
}

// A command line of two or more scripts: the options each run takes, the scripts, how many go at
// once and the dependency file of them all.
struct ManyScripts {
  std::vector<std::string> options;
  std::vector<std::string> scripts;
  std::size_t jobs = 1;
  std::optional<std::string> depfile;
  bool check_links = false;  // with warnings to tell what the check finds
  bool strict = false;
};

std::optional<ManyScripts> many_scripts(const std::vector<std::string>& words,
                                        std::size_t processors) {
  ManyScripts many;
  Options options;
  std::size_t first = 0;
  for (; first < words.size() && words[first].starts_with("--"); ++first) {
    // A mistake is the single run's to report, as it always was.
    if (!take_option(words[first], options)) return std::nullopt;
    if (!words[first].starts_with("--jobs=") && !words[first].starts_with("--depfile=")) {
      many.options.push_back(words[first]);
    }
  }
  const std::size_t count = words.size() - first;
  if (count < 2 || options.watch) return std::nullopt;
  // A word that looks like a switch or an option ("/C", "-c", "--strict" after a name) is a
  // mistake, as it always was, never a script: such a name is written "./-c".
  for (std::size_t i = first; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.starts_with("-") || (word.size() == 2 && word[0] == '/')) return std::nullopt;
  }
  many.scripts.assign(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
  many.jobs = options.jobs.value_or(processors);
  many.depfile = options.depfile;
  many.check_links = options.check_links && options.warnings;
  many.strict = options.strict;
  return many;
}

// Writes the dependency file of many runs that all ended with their builds done; returns 0 or
// the status of its failure, whose report it writes.
int write_depfile_of_all(const RunSetup& setup, const std::string& name,
                         const std::vector<RunShare>& shares) {
  RunState state(setup.fs, setup.console_out, setup.use_color, setup.error_out, setup.interrupted);
  std::string text;
  std::vector<GuardedFile> guarded;
  for (const RunShare& share : shares) {
    text += share.rules.value_or("");
    guarded.insert(guarded.end(), share.guarded.begin(), share.guarded.end());
  }
  try {
    write_depfile(state, name, text, guarded);
    check_point(state);
  } catch (const RunStopped& stop) {
    return report_stop(state, stop);
  }
  return 0;
}

// Checks the links of the pages of many runs that all ended with their builds done, and writes
// the warnings; with `strict`, a run that wrote a broken link ends with status 1. Returns 0, or
// the status of a failure to write them, whose report it writes.
int write_link_warnings(const RunSetup& setup, SiteLinks& links, bool strict,
                        std::vector<int>& statuses) {
  RunState state(setup.fs, setup.console_out, setup.use_color, setup.error_out, setup.interrupted);
  state.console.enable_warnings();
  try {
    for (const LinkWarning& warning : links.check(setup.fs)) {
      report_warning(state.console, warning.file, warning.line, warning.text);
      if (strict && statuses[warning.run] == 0) statuses[warning.run] = status_script_errors;
      if (setup.records != nullptr) {
        (*setup.records)[warning.run].findings.push_back(
            {warning.file, warning.line, true, warning.text});
      }
    }
    check_point(state);
  } catch (const RunStopped& stop) {
    return report_stop(state, stop);
  }
  return 0;
}

int run_many(const ManyScripts& many, const RunSetup& setup) {
  const std::size_t count = many.scripts.size();
  OutputOrder out(setup.console_out, count);
  std::unique_ptr<OutputOrder> errors;
  if (setup.error_out != nullptr) errors = std::make_unique<OutputOrder>(*setup.error_out, count);
  PageClaims claims;
  SiteLinks links;
  std::vector<RunShare> shares(count);
  std::vector<int> statuses(count, 0);
  auto run_script = [&](std::size_t i) {
    std::vector<std::string> words = many.options;
    if (many.depfile.has_value()) words.push_back("--depfile=" + *many.depfile);
    words.push_back(many.scripts[i]);
    RunShare& share = shares[i];
    share.claims = &claims;
    share.index = i;
    share.script = kept_name(many.scripts[i], setup.fs);
    if (many.check_links) share.links = &links;
    RunSetup own{setup.fs,
                 out.sink(i),
                 setup.use_color,
                 errors != nullptr ? &errors->sink(i) : nullptr,
                 setup.interrupted,
                 setup.write_buffer_size,
                 {},
                 1};
    statuses[i] =
        run_one(words, own, &share, setup.records != nullptr ? &(*setup.records)[i] : nullptr);
  };
  auto job = [&](std::size_t i) {
    // Whatever becomes of this run, its turn must pass on, or the runs after it wait for ever.
    try {
      run_script(i);
    } catch (const std::bad_alloc&) {
      statuses[i] = ENOMEM;
    }
    out.finish(i);
    if (errors != nullptr) errors->finish(i);
  };
  if (setup.parallel && many.jobs > 1) {
    setup.parallel(count, many.jobs, job);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      job(i);
  }
  const bool all_built = std::all_of(statuses.begin(), statuses.end(),
                                     [](int s) { return s == 0 || s == status_script_errors; });
  if (many.check_links && all_built) {
    if (const int e = write_link_warnings(setup, links, many.strict, statuses); e != 0) {
      return e;
    }
  }
  int status = 0;
  for (const int s : statuses) {
    if (s != 0) {
      status = s;
      break;
    }
  }
  // Output of a run that had ended could not be written: that run failed after all.
  if (const int e = out.late_error(); e != 0 && status == 0) {
    RunState state(setup.fs, setup.console_out, setup.use_color, setup.error_out);
    state.io.record(e, "writing", "standard output");
    state.console.write_failure_report(e, state.io.detail);
    status = e;
  }
  if (many.depfile.has_value() && all_built) {
    if (const int e = write_depfile_of_all(setup, *many.depfile, shares); e != 0) {
      if (status == 0 || status == status_script_errors) status = e;
    }
  }
  return status;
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

namespace {

// The --watch (or --poll) command line `words`: its options and scripts. Nothing when it asks for
// no watching, and when it is a usage error, which the single run reports.
std::optional<WatchCommand> watch_command(const std::vector<std::string>& words) {
  WatchCommand command;
  Options options;
  std::size_t first = 0;
  for (; first < words.size() && words[first].starts_with("--"); ++first) {
    if (!take_option(words[first], options)) return std::nullopt;
    if (words[first] != "--watch" && words[first] != "--poll" &&
        !words[first].starts_with("--serve")) {
      command.options.push_back(words[first]);
    }
  }
  if (!options.watch || first == words.size()) return std::nullopt;
  // As for many scripts: a word that looks like a switch or an option is a mistake.
  if (words.size() - first > 1) {
    for (std::size_t i = first; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word.starts_with("-") || (word.size() == 2 && word[0] == '/')) return std::nullopt;
    }
  }
  command.scripts.assign(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
  command.poll = options.poll;
  command.serve = options.serve;
  command.quiet = options.quiet;
  return command;
}

}  // namespace

int run(const std::vector<std::string>& words, const RunSetup& setup) {
  if (const std::optional<WatchCommand> watch = watch_command(words)) {
    // Without what watching needs, the single run refuses it.
    if (setup.live == nullptr) return run_one(words, setup, nullptr);
    return watch_scripts(*watch, setup);
  }
  if (const std::optional<ManyScripts> many = many_scripts(words, setup.processors)) {
    if (setup.records != nullptr) setup.records->assign(many->scripts.size(), {});
    return run_many(*many, setup);
  }
  BuildRecord* record = nullptr;
  if (setup.records != nullptr) {
    setup.records->assign(1, {});
    record = &setup.records->front();
  }
  return run_one(words, setup, nullptr, record);
}

int run(const std::vector<std::string>& words, FileSystem& fs, ByteSink& console_out,
        bool use_color, ByteSink* error_out, const std::atomic<int>* interrupted,
        std::size_t write_buffer_size) {
  return run(
      words,
      RunSetup{fs, console_out, use_color, error_out, interrupted, write_buffer_size, {}, 1});
}

}  // namespace skarvel
