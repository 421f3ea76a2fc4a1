#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "console/error_catalogue.h"
#include "converter/converter.h"
#include "live/watch_loop.h"
#include "pages/page_table.h"
#include "script/run_state.h"
#include "session/output_order.h"

namespace skarvel {

namespace {

// The modes that build nothing, and the convert mode of the HTML file `file`: one run with a
// console of its own.
int run_alone(const Invocation& invocation, RunState& run, std::size_t file = 0) {
  if (invocation.mode == Mode::Version) {
    say_line_or_stop(run, version_text());
    return 0;
  }
  run.quiet = invocation.build.quiet;
  // One banner for the command, as for many scripts: a later HTML file's run starts where the
  // banner starts, with two empty lines.
  if (!run.quiet && file == 0) {
    write_banner(run);
  } else if (!run.quiet) {
    say_line_or_stop(run, "");
    say_line_or_stop(run, "");
  }
  switch (invocation.mode) {
    case Mode::Help:
      write_help(run.console);
      return 0;
    case Mode::NoInput:
      report_error(run.console, ErrorCode::NoInputFile, run.location.line);
      return status_usage;
    case Mode::Convert:
      return run_convert(run, std::string(kept_name(invocation.files[file], run.fs)),
                         invocation.build.line_ends);
    default:
      // Nothing is opened: the usage lines show what was meant, "/C" or "-c" for "/c" included,
      // and standard error what was not understood.
      write_usage(run.console);
      run.console.write_message(invocation.usage_problem);
      return status_usage;
  }
}

int run_without_building(const Invocation& invocation, const SessionSetup& setup) {
  RunState state(setup.fs, setup.console_out, setup.use_color, setup.error_out, setup.stop);
  state.write_buffer_size = setup.write_buffer_size;
  std::string_view file;
  if (!invocation.files.empty()) file = invocation.files[0];
  return run_whole(state, file, [&] { return run_alone(invocation, state); });
}

// `name` spelled one way for the comparisons of converts_meet(): "." segments and doubled
// separators dropped, "x/.." taken away, and on Windows, slashes for backslashes and ASCII
// letters in one case, as it finds names.
std::string one_spelling(std::string_view name, bool windows_names) {
  std::vector<std::string> segments;
  std::string segment;
  const auto end_segment = [&] {
    if (segment == ".." && !segments.empty() && segments.back() != "..") {
      segments.pop_back();
    } else if (segment != "." && (!segment.empty() || segments.empty())) {
      segments.push_back(segment);
    }
    segment.clear();
  };
  for (char c : name) {
    if (c == '/' || (windows_names && c == '\\')) {
      end_segment();
    } else {
      segment += windows_names && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  end_segment();
  std::string spelled;
  for (const std::string& s : segments)
    spelled += s + "/";
  return spelled;
}

// Whether the convert runs of the HTML files `files` must go one after another: one's script is
// another's HTML file, or two write one script. Side by side, one would read what another writes.
bool converts_meet(const std::vector<std::string>& files, FileSystem& fs) {
  std::vector<std::string> html;
  std::vector<std::string> scripts;
  for (const std::string& file : files) {
    html.push_back(system_name(kept_name(file, fs), fs));
    scripts.push_back(system_name(script_name_for(kept_name(file, fs)), fs));
  }
  auto same = [&](const std::string& a, const std::string& b) {
    if (one_spelling(a, fs.windows_names()) == one_spelling(b, fs.windows_names())) return true;
    const std::optional<FileId> id = fs.identity(a);
    return id.has_value() && id == fs.identity(b);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = 0; j < files.size(); ++j) {
      if (i != j && (same(scripts[i], html[j]) || (i < j && same(scripts[i], scripts[j])))) {
        return true;
      }
    }
  }
  return false;
}

// The convert mode of many HTML files: each its own run, exactly as separate runs would be,
// their console output whole and in the order named; the status of the first that did not end
// with 0.
int convert_many(const Invocation& invocation, const SessionSetup& setup, std::size_t jobs) {
  const std::size_t count = invocation.files.size();
  OutputOrder out(setup.console_out, count);
  std::unique_ptr<OutputOrder> errors;
  if (setup.error_out != nullptr) errors = std::make_unique<OutputOrder>(*setup.error_out, count);
  std::vector<int> statuses(count, 0);
  auto job = [&](std::size_t i) {
    try {
      RunState state(setup.fs, out.sink(i), setup.use_color,
                     errors != nullptr ? &errors->sink(i) : nullptr, setup.stop);
      state.write_buffer_size = setup.write_buffer_size;
      statuses[i] =
          run_whole(state, invocation.files[i], [&] { return run_alone(invocation, state, i); });
    } catch (const std::bad_alloc&) {
      statuses[i] = ENOMEM;
    } catch (...) {
      // Not even the report of a fault could be made: the run failed, the others go on.
      statuses[i] = ENOTRECOVERABLE;
    }
    out.finish(i);
    if (errors != nullptr) errors->finish(i);
  };
  if (setup.parallel && jobs > 1 && !converts_meet(invocation.files, setup.fs)) {
    setup.parallel(count, jobs, job);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      job(i);
  }
  const auto failed = std::find_if(statuses.begin(), statuses.end(), [](int s) { return s != 0; });
  int status = failed != statuses.end() ? *failed : 0;
  // Output of a run that had ended could not be written: that run failed after all.
  if (const int e = out.late_error(); e != 0 && status == 0) {
    RunState state(setup.fs, setup.console_out, setup.use_color, setup.error_out);
    state.io.record(e, "writing", "standard output");
    state.console.write_failure_report(e, state.io.detail);
    status = e;
  }
  return status;
}

}  // namespace

int run(const Invocation& invocation, const RunSetup& setup) {
  BuildOptions options = invocation.build;
  options.jobs = invocation.jobs.value_or(setup.processors);
  if (invocation.mode == Mode::Build) {
    BuildSession session(setup.session);
    return session.build(invocation.files, options).status;
  }
  if (invocation.mode == Mode::Watch && setup.live != nullptr) {
    BuildSession session(setup.session);
    return watch_scripts(session, {invocation.files, options, invocation.poll, invocation.serve},
                         *setup.live);
  }
  if (invocation.mode == Mode::Convert && invocation.files.size() > 1) {
    return convert_many(invocation, setup.session, options.jobs);
  }
  if (invocation.mode == Mode::Watch) {
    // Without what watching needs, the command line fits no form.
    Invocation usage = invocation;
    usage.mode = Mode::Usage;
    return run_without_building(usage, setup.session);
  }
  return run_without_building(invocation, setup.session);
}

int run(const std::vector<std::string>& words, const RunSetup& setup) {
  return run(read_invocation(words), setup);
}

}  // namespace skarvel
