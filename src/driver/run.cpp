#include "driver/run.h"

#include <string>

#include "console/error_catalogue.h"
#include "converter/converter.h"
#include "live/watch_loop.h"
#include "pages/page_table.h"
#include "script/run_state.h"

namespace skarvel {

namespace {

// The modes that build nothing, and the convert mode: one run with a console of its own.
int run_alone(const Invocation& invocation, RunState& run) {
  if (invocation.mode == Mode::Version) {
    say_line_or_stop(run, version_text());
    return 0;
  }
  run.quiet = invocation.build.quiet;
  if (!run.quiet) write_banner(run);
  switch (invocation.mode) {
    case Mode::Help:
      write_help(run.console);
      return 0;
    case Mode::NoInput:
      report_error(run.console, ErrorCode::NoInputFile, run.location.line);
      return status_usage;
    case Mode::Convert:
      return run_convert(run, std::string(kept_name(invocation.files[0], run.fs)),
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
