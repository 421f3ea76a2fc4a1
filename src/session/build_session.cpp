#include "session/build_session.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "console/error_catalogue.h"
#include "links/link_check.h"
#include "script/include_file.h"
#include "script/run_state.h"
#include "script/warnings.h"
#include "session/depfile.h"
#include "session/output_order.h"
#include "skarvel_version.h"

namespace skarvel {

namespace {

constexpr std::string_view version = "Skarvel v." SKARVEL_VERSION;
constexpr std::string_view credit = " by The Skarvel Authors";
constexpr std::string_view home_address = "skarvel.example.org";

// Where a silent build's console and error lines go.
class NoOutput final : public ByteSink {
 public:
  std::ptrdiff_t write(const char* data, std::size_t size, int& error_number) override {
    static_cast<void>(data);
    static_cast<void>(error_number);
    return static_cast<std::ptrdiff_t>(size);
  }
  int close() override { return 0; }
  std::optional<FileId> identity() const override { return std::nullopt; }
};

void write_summary(RunState& run) {
  Console& console = run.console;
  std::size_t defined = 0;
  for (const PageSlot& slot : run.pages.slots())
    defined += slot.is_defined ? 1 : 0;
  if (defined > 0 && console.error_count() == 0 && !run.quiet) {
    say_line_or_stop(run, "");
    say_line_or_stop(run, "Successfully created:");
    auto list = [&](std::string_view file, LineNumber lines) {
      console.write(file);
      console.write(" - ");
      console.write_number(lines);
      say_line_or_stop(run, " line(s)");
    };
    for (const PageSlot& slot : run.pages.slots()) {
      if (!slot.is_defined) continue;
      // A page defined again and again names every file it had.
      for (const auto& [file, lines] : slot.earlier)
        list(file, lines);
      list(slot.file_name, slot.line_count);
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

// Where a run stands among the runs of one build that share their pages and links.
struct RunShare {
  PageClaims* claims = nullptr;
  std::size_t index = 0;     // in the build, for its links and its place in the output
  std::size_t claimant = 0;  // in the session, for its pages
  std::string script;
  std::optional<std::string> rules;  // its rules, when a dependency file is asked for
  std::vector<GuardedFile> guarded;
  SiteLinks* links = nullptr;  // the pages of all the runs, when their links are checked
};

// Builds the script `name` in `run`; returns the run's status.
int run_build(RunState& run, const std::string& name, const BuildOptions& options,
              RunShare* share) {
  // One banner for the command: the first script's. The others start where it starts, with two
  // empty lines, which also end the last line of the script before.
  if (!run.quiet && (share == nullptr || share->index == 0)) {
    write_banner(run);
  } else if (!run.quiet) {
    say_line_or_stop(run, "");
    say_line_or_stop(run, "");
  }
  refuse_irregular_input(run, std::string(system_name(name, run.fs)), name);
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
  const std::size_t index = share != nullptr ? share->index : 0;
  if (options.check_links && options.warnings) {
    links = share != nullptr ? share->links : &own_links.emplace(options.out);
    run.pages.tap_pages(links->start_run(index, run.location));
  }
  interpret_file(run, script, name, true);
  warn_links_left_open(run);
  run.pages.write_closing_line();
  if (!run.quiet) {
    say_line_or_stop(run, "");
    run.console.write_number(run.location.line);
    say_line_or_stop(run, " line(s) processed.");
  }
  // Every page is on the disk, whole, before the summary says so; a page that cannot be
  // written out stops the run here instead.
  run.pages.close_pages();
  check_point(run);
  if (links != nullptr) links->finish_run(index);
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

// Writes the one line that says why the run stopped; returns the run's status.
int report_stop(RunState& state, const RunStopped& stop) {
  if (stop.signal_number != 0) {
    state.console.write_interrupt_report(stop.signal_number);
    return status_interrupted(stop.signal_number);
  }
  state.console.write_failure_report(stop.error_number, state.io.detail);
  return stop.error_number;
}

// Puts what the run `state`, which ended with `status`, read, wrote and found into `result`.
void fill_result(RunState& state, int status, ScriptResult& result) {
  result.inputs.clear();
  for (const InputFile& input : state.inputs)
    result.inputs.push_back(input.name);
  result.missing = std::move(state.missing);
  result.pages.clear();
  for (const WrittenFile& page : state.pages.written_files())
    result.pages.push_back(page.name);
  result.findings = std::move(state.console.findings());
  result.status = status;
}

// The run-time failure that stopped a run, as a finding of the line it happened in (of the
// script, with no line, when it happened in none).
Finding failure_finding(const RunState& state, const std::string& script, int error_number) {
  const bool placed = !state.io.failed_file.empty();
  return {placed ? state.io.failed_file : script, placed ? state.io.failed_line : LineNumber{0},
          false, failure_report_text(error_number, state.io.detail)};
}

// The sinks one run writes its console and error lines to.
struct RunOutput {
  ByteSink& out;
  ByteSink* errors;
};

// Ends the run `state` as failed with `error_number`, which it returns, and says so as far as
// it can.
int fail_run(RunState& state, int error_number) {
  state.io.record(error_number);
  try {
    state.console.write_failure_report(error_number);
  } catch (const std::exception&) {
    // Not even the report fits; the status still says why.
  }
  return error_number;
}

// One whole run of the script `script`, however it ends; returns its status and fills `result`.
int run_one(const SessionSetup& setup, const RunOutput& output, const std::string& script,
            const BuildOptions& options, RunShare* share, ScriptResult& result) {
  RunState state(setup.fs, output.out, setup.use_color && !options.silent, output.errors,
                 setup.stop);
  state.write_buffer_size = setup.write_buffer_size;
  state.quiet = options.quiet || options.silent;
  state.regular_inputs_only = options.regular_inputs_only;
  state.pages.set_form(options.line_ends.value_or(OutputLineEnds::CrLf), options.closing_line);
  state.pages.write_under(options.out);
  if (options.before_pages) state.pages.before_opening(options.before_pages);
  if (share != nullptr) state.pages.share_files(*share->claims, share->claimant, share->script);
  if (options.keep_findings) state.console.keep_findings();
  const int status = run_whole(state, script, [&] {
    return run_build(state, std::string(kept_name(script, setup.fs)), options, share);
  });
  fill_result(state, status, result);
  return status;
}

// Writes the dependency file of many runs that all ended with their builds done; returns 0 or
// the status of its failure, whose report it writes.
int write_depfile_of_all(const SessionSetup& setup, const RunOutput& output,
                         const std::string& name, const std::vector<RunShare>& shares) {
  RunState state(setup.fs, output.out, setup.use_color, output.errors, setup.stop);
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

// Checks the links of the pages of many runs once they have all ended, but those of the scripts
// `left_out`, which did not build, and writes the warnings, then the scripts left out; with
// `strict`, a run that wrote a broken link ends with status 1. Returns 0, or the status of a
// failure to write them, whose report it writes.
int write_link_warnings(const SessionSetup& setup, const RunOutput& output, SiteLinks& links,
                        const BuildOptions& options, BuildResult& result,
                        const std::vector<std::string>& left_out) {
  RunState state(setup.fs, output.out, setup.use_color, output.errors, setup.stop);
  state.console.enable_warnings();
  try {
    for (const LinkWarning& warning : links.check(setup.fs)) {
      report_warning(state.console, warning.file, warning.line, warning.text);
      ScriptResult& script = result.scripts[warning.run];
      if (options.strict && script.status == 0) script.status = status_script_errors;
      if (options.keep_findings) {
        script.findings.push_back({warning.file, warning.line, true, warning.text});
      }
    }
    for (const std::string& script : left_out) {
      state.console.write_message("skarvel: the links of " + script +
                                  " were not checked: it did not build\n");
    }
    check_point(state);
  } catch (const RunStopped& stop) {
    return report_stop(state, stop);
  }
  return 0;
}

}  // namespace

std::string_view version_text() {
  return version;
}

int run_whole(RunState& state, std::string_view file, const std::function<int()>& body) {
  int status = 0;
  try {
    status = body();
    // A console that failed at the very end must not pass for success.
    check_point(state);
    return status;
  } catch (const RunStopped& stop) {
    status = report_stop(state, stop);
    if (stop.signal_number == 0) {
      state.console.note_finding(failure_finding(state, std::string(file), stop.error_number));
    }
  } catch (const std::bad_alloc&) {
    // Memory stays bounded for any input, so this is a system that has almost none to give.
    status = fail_run(state, ENOMEM);
  } catch (const std::system_error& error) {
    status =
        fail_run(state, error.code().category() == std::generic_category() ? error.code().value()
                                                                           : ENOTRECOVERABLE);
  } catch (const std::exception&) {
    // A fault of the program, not of the script: this run fails, and says so.
    status = fail_run(state, ENOTRECOVERABLE);
  }
  // What the pages took before the run stopped is kept.
  state.pages.close_pages();
  return status;
}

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

std::size_t BuildSession::script_id(const std::string& name, std::size_t repeat) {
  for (std::size_t id = 0; id < known_.size(); ++id) {
    if (known_[id] == name && repeat-- == 0) return id;
  }
  known_.push_back(name);
  return known_.size() - 1;
}

std::vector<std::size_t> BuildSession::script_ids(const std::vector<std::string>& scripts) {
  // A script named twice is two runs, each with pages of its own.
  std::vector<std::size_t> ids;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto repeat =
        std::count(scripts.begin(), scripts.begin() + static_cast<long>(i), scripts[i]);
    ids.push_back(script_id(scripts[i], static_cast<std::size_t>(repeat)));
  }
  return ids;
}

BuildResult BuildSession::build(const std::vector<std::string>& scripts,
                                const BuildOptions& options) {
  const std::vector<std::size_t> ids = script_ids(scripts);
  // Once a session has built many scripts, a build of one still keeps off the others' pages.
  if (scripts.size() == 1 && known_.size() == 1) return build_one(scripts[0], options);
  return build_many(scripts, ids, options);
}

BuildResult BuildSession::build_one(const std::string& script, const BuildOptions& options) {
  BuildResult result;
  result.scripts.resize(1);
  result.scripts[0].script = script;
  NoOutput none;
  const RunOutput output =
      options.silent ? RunOutput{none, &none} : RunOutput{setup_.console_out, setup_.error_out};
  result.status = run_one(setup_, output, script, options, nullptr, result.scripts[0]);
  return result;
}

BuildResult BuildSession::build_many(const std::vector<std::string>& scripts,
                                     const std::vector<std::size_t>& ids,
                                     const BuildOptions& options) {
  const std::size_t count = scripts.size();
  NoOutput none;
  ByteSink& console_out = options.silent ? none : setup_.console_out;
  ByteSink* error_out = options.silent ? &none : setup_.error_out;
  OutputOrder out(console_out, count);
  std::unique_ptr<OutputOrder> errors;
  if (error_out != nullptr) errors = std::make_unique<OutputOrder>(*error_out, count);
  const bool check_links = options.check_links && options.warnings;
  SiteLinks links(options.out);
  std::vector<RunShare> shares(count);
  BuildResult result;
  result.scripts.resize(count);
  // What each run reads is no other's page, from the start: its script first.
  claims_.start_build();
  for (std::size_t i = 0; i < count; ++i) {
    RunShare& share = shares[i];
    share.claims = &claims_;
    share.index = i;
    share.claimant = ids[i];
    share.script = kept_name(scripts[i], setup_.fs);
    if (check_links) share.links = &links;
    result.scripts[i].script = scripts[i];
    // A script built again claims its pages anew: those it no longer writes are free.
    claims_.release(share.claimant);
    if (const std::optional<FileId> id = setup_.fs.identity(system_name(share.script, setup_.fs))) {
      claims_.add_script(*id, share.claimant, share.script);
    }
  }
  // A run that waits for another's page lets every run's output gather past the cap meanwhile.
  claims_.on_wait = [&](bool waiting) {
    out.hold_cap_off(waiting);
    if (errors != nullptr) errors->hold_cap_off(waiting);
  };
  auto job = [&](std::size_t i) {
    ScriptResult& script = result.scripts[i];
    // Whatever becomes of this run, its turn must pass on, or the runs after it wait for ever.
    claims_.run_started(shares[i].claimant);
    try {
      const RunOutput output{out.sink(i), errors != nullptr ? &errors->sink(i) : nullptr};
      run_one(setup_, output, scripts[i], options, &shares[i], script);
    } catch (const std::bad_alloc&) {
      script.status = ENOMEM;
    } catch (...) {
      // Not even the report of a fault could be made: the run failed, the others go on.
      script.status = ENOTRECOVERABLE;
    }
    // Its pages are closed: the runs that wait to read them go on.
    claims_.run_ended(shares[i].claimant);
    out.finish(i);
    if (errors != nullptr) errors->finish(i);
  };
  if (setup_.parallel && options.jobs > 1) {
    setup_.parallel(count, options.jobs, job);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      job(i);
  }
  claims_.on_wait = nullptr;
  const RunOutput output{console_out, error_out};
  // A script that did not build leaves its own links out of the check, not the others'.
  std::vector<std::string> left_out;
  for (std::size_t i = 0; i < count; ++i) {
    const int status = result.scripts[i].status;
    if (status == 0 || status == status_script_errors) continue;
    links.leave_out(i);
    left_out.push_back(scripts[i]);
  }
  const bool all_built = left_out.empty();
  const bool stopped = setup_.stop != nullptr && setup_.stop->load() != 0;
  if (check_links && !stopped && left_out.size() < count) {
    if (const int e = write_link_warnings(setup_, output, links, options, result, left_out);
        e != 0) {
      result.status = e;
      return result;
    }
  }
  for (const ScriptResult& script : result.scripts) {
    if (script.status != 0) {
      result.status = script.status;
      break;
    }
  }
  // Output of a run that had ended could not be written: that run failed after all.
  if (const int e = out.late_error(); e != 0 && result.status == 0) {
    RunState state(setup_.fs, console_out, setup_.use_color, error_out);
    state.io.record(e, "writing", "standard output");
    state.console.write_failure_report(e, state.io.detail);
    result.status = e;
  }
  if (options.depfile.has_value() && all_built) {
    if (const int e = write_depfile_of_all(setup_, output, *options.depfile, shares); e != 0) {
      if (result.status == 0 || result.status == status_script_errors) result.status = e;
    }
  }
  return result;
}

}  // namespace skarvel
