#include "live/watch_loop.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "console/console.h"
#include "console/error_catalogue.h"
#include "pages/page_table.h"
#include "script/line_reader.h"
#include "script/text_input.h"

namespace skarvel {

namespace {

// "a", "a and b", "a, b and c", or "a, b, c and 7 more".
std::string some_names(const std::vector<std::string>& names) {
  constexpr std::size_t shown = 3;
  std::string text;
  const std::size_t listed = std::min(names.size(), shown);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) text += i + 1 == listed && names.size() <= shown ? " and " : ", ";
    text += names[i];
  }
  if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

std::string count_of(std::size_t n, std::string_view what) {
  std::string text = std::to_string(n) + " ";
  text += what;
  if (n != 1) text += 's';
  return text;
}

// Tenths of a millisecond below ten, whole milliseconds above.
std::string duration_text(std::chrono::microseconds took) {
  const auto us = static_cast<unsigned long long>(std::max<long long>(took.count(), 0));
  if (us < 9950) {
    const unsigned long long tenths = (us + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
  }
  return std::to_string((us + 500) / 1000) + " ms";
}

// The lines `wanted` (numbered from 1) of the file `name` as it holds them now, each cut at
// max_source_line bytes; none past its end, nor of a file that is gone or no regular file, which
// could hold the loop (a FIFO).
std::map<std::uint64_t, std::string> read_lines(FileSystem& fs, const std::string& name,
                                                const std::set<std::uint64_t>& wanted) {
  std::map<std::uint64_t, std::string> lines;
  if (wanted.empty() || !fs.identity(name)) return lines;
  Opened<ByteSource> opened = fs.open_for_reading(name);
  if (opened.file == nullptr || !opened.file->identity()) return lines;
  // A failed read ends the data: the lines not reached are left out.
  IoStatus io;
  TextInput input(std::move(opened.file), io, name);
  skip_byte_order_mark(input);
  std::uint64_t number = 1;
  for (const std::uint64_t want : wanted) {
    for (; number < want; ++number) {
      for (std::string_view span; !(span = input.span_of_line()).empty();)
        input.pass(span.size());
      if (input.at_end()) return lines;
      input.skip_line_end();
    }
    if (input.at_end()) return lines;
    std::string text;
    input.take_line(text, max_source_line + 1);
    if (text.size() > max_source_line) {
      std::size_t cut = max_source_line;
      // Not inside a UTF-8 letter: its bytes after the first are all 10xxxxxx.
      for (int back = 0;
           back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
      text.resize(cut);
    }
    lines.emplace(want, std::move(text));
  }
  input.close();
  return lines;
}

// The watch loop of one command line.
class Loop {
 public:
  Loop(BuildSession& session, const WatchOptions& options, const LiveSetup& live)
      : session_(session),
        setup_(session.setup()),
        options_(options),
        live_(live),
        console_(setup_.console_out, io_, setup_.use_color, setup_.error_out),
        results_(options.scripts.size()) {
    for (const std::string& script : options.scripts)
      script_names_.push_back(system_name(kept_name(script, setup_.fs), setup_.fs));
    // A rebuild writes no dependency file: it would hold the rules of the scripts rebuilt alone.
    rebuild_options_ = options.build;
    rebuild_options_.regular_inputs_only = true;
    rebuild_options_.depfile.reset();
    rebuild_options_.silent = true;
    rebuild_options_.keep_findings = true;
    rebuild_options_.before_pages = [this] { pages_opening(); };
  }

  int run();

 private:
  bool stopped() const { return setup_.stop != nullptr && setup_.stop->load() != 0; }
  bool quiet() const { return options_.build.quiet; }
  bool exists(const std::string& name) const { return setup_.fs.stamp(name).has_value(); }
  // Every file a script's build read or looked for, and the scripts themselves.
  std::vector<std::string> watched_names() const;
  void watch();
  // Waits for a burst of changes to end; the names it changed, or nothing at a stop signal.
  std::optional<std::set<std::string>> next_changes();
  // Rebuilds the scripts of `which` (indexes, in order); false when a stop signal ended it.
  bool rebuild(const std::vector<std::size_t>& which);
  void report_gone(const std::map<std::string, std::vector<std::size_t>>& gone);
  // The status that ends the loop once the console can no longer be written, or 0.
  int console_failure();
  int interrupted();
  RebuildReport report_of(const std::vector<std::size_t>& which,
                          std::chrono::microseconds took) const;
  // The findings of every script's last build, each with its line as the file holds it now.
  std::vector<ScriptFindings> current_findings() const;

  BuildSession& session_;
  const SessionSetup& setup_;
  const WatchOptions& options_;
  const LiveSetup& live_;
  IoStatus io_;
  Console console_;
  std::unique_ptr<Watcher> watcher_;
  std::vector<std::string> script_names_;  // as they reach the file system
  BuildOptions rebuild_options_;
  std::vector<ScriptResult> results_;  // each script's last build
  std::set<std::string> reported_gone_;
  std::optional<std::string> announced_;  // how the files are watched, as last said
  // The scripts rebuilt since a change that was not only to the loop's own pages.
  std::set<std::size_t> chain_;
  std::unique_ptr<LiveServer> server_;   // with --serve
  RebuildObserver* observer_ = nullptr;  // the server, or the one the setup gives
  // Whether the observer has been told that this build writes pages: once, by the first of its
  // runs to open one, while the others that would open one wait.
  std::mutex pages_mutex_;
  bool pages_told_ = false;

  void pages_opening() {
    const std::lock_guard<std::mutex> lock(pages_mutex_);
    if (pages_told_ || observer_ == nullptr) return;
    pages_told_ = true;
    observer_->rebuild_starting();
  }
  // The end of a build: the observer hears of it, whether or not it wrote a page.
  void build_done(const RebuildReport& report) {
    pages_told_ = false;
    if (observer_ != nullptr) observer_->rebuild_done(report);
  }
};

std::vector<std::string> Loop::watched_names() const {
  std::vector<std::string> names = script_names_;
  for (const ScriptResult& result : results_) {
    names.insert(names.end(), result.inputs.begin(), result.inputs.end());
    names.insert(names.end(), result.missing.begin(), result.missing.end());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void Loop::watch() {
  const std::vector<std::string> names = watched_names();
  watcher_->watch(names);
  const std::string polling = watcher_->polling();
  const bool first = !announced_.has_value();
  if (!first && polling == *announced_) return;
  announced_ = polling;
  // Said at the start, and again whenever files come to be polled.
  if (quiet() || (!first && polling.empty())) return;
  std::string line = "Watching " + count_of(names.size(), "file") + " for changes";
  if (!polling.empty()) line += ", " + polling;
  line += first ? "; Ctrl-C ends." : ".";
  console_.write(line);
  console_.line_end();
  console_.flush();
}

std::optional<std::set<std::string>> Loop::next_changes() {
  std::set<std::string> changed;
  while (changed.empty()) {
    for (std::string& name : watcher_->wait(wait_forever))
      changed.insert(std::move(name));
    if (stopped()) return std::nullopt;
  }
  const WatchClock::time_point start = live_.now();
  for (;;) {
    const bool gone = std::any_of(changed.begin(), changed.end(),
                                  [&](const std::string& name) { return !exists(name); });
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(start + longest_settle - live_.now());
    const std::chrono::milliseconds quiet = std::min(gone ? gone_settle_time : settle_time, left);
    if (quiet <= std::chrono::milliseconds::zero()) break;
    std::vector<std::string> more = watcher_->wait(quiet);
    if (stopped()) return std::nullopt;
    if (more.empty()) break;
    for (std::string& name : more)
      changed.insert(std::move(name));
  }
  return changed;
}

RebuildReport Loop::report_of(const std::vector<std::size_t>& which,
                              std::chrono::microseconds took) const {
  RebuildReport report;
  for (const std::size_t i : which) {
    const ScriptResult& result = results_[i];
    report.scripts.push_back(result.script);
    // Named as the server sees them: inside the folder of --out.
    const std::string folder =
        options_.build.out.empty() ? std::string() : name_inside(options_.build.out, "");
    for (const std::string& page : result.pages)
      report.pages.push_back(page.substr(page.starts_with(folder) ? folder.size() : 0));
    report.findings.insert(report.findings.end(), result.findings.begin(), result.findings.end());
  }
  report.took = took;
  report.current = current_findings();
  return report;
}

std::vector<ScriptFindings> Loop::current_findings() const {
  std::vector<ScriptFindings> current;
  // Each file is read once, for all its lines; and only so many are read.
  std::map<std::string, std::set<std::uint64_t>> wanted;
  std::size_t sourced = 0;
  for (const ScriptResult& result : results_) {
    if (result.findings.empty()) continue;
    ScriptFindings& script = current.emplace_back();
    script.script = result.script;
    for (const Finding& finding : result.findings) {
      script.findings.push_back({finding, {}});
      if (finding.line != 0 && sourced < max_sourced_findings &&
          wanted[finding.file].insert(finding.line).second)
        ++sourced;
    }
  }
  std::map<std::string, std::map<std::uint64_t, std::string>> lines;
  for (const auto& [file, numbers] : wanted)
    lines.emplace(file, read_lines(setup_.fs, system_name(file, setup_.fs), numbers));
  for (ScriptFindings& script : current) {
    for (SourcedFinding& sourced_finding : script.findings) {
      const Finding& finding = sourced_finding.finding;
      const auto file = lines.find(finding.file);
      if (file == lines.end()) continue;
      if (const auto line = file->second.find(finding.line); line != file->second.end())
        sourced_finding.source = line->second;
    }
  }
  return current;
}

bool Loop::rebuild(const std::vector<std::size_t>& which) {
  std::vector<std::string> scripts;
  for (const std::size_t i : which)
    scripts.push_back(options_.scripts[i]);
  const WatchClock::time_point start = live_.now();
  BuildResult built = session_.build(scripts, rebuild_options_);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(live_.now() - start);
  for (std::size_t k = 0; k < which.size() && k < built.scripts.size(); ++k)
    results_[which[k]] = std::move(built.scripts[k]);
  const RebuildReport report = report_of(which, took);
  build_done(report);
  if (stopped()) return false;

  std::size_t error_count = 0;
  std::size_t warning_count = 0;
  for (const Finding& finding : report.findings)
    ++(finding.warning ? warning_count : error_count);
  if (quiet() && report.findings.empty()) return true;
  const std::uint8_t color = error_count > 0     ? color::light_red
                             : warning_count > 0 ? color::yellow
                                                 : color::light_green;
  console_.write_colored_line(rebuild_line(report.scripts, took, error_count, warning_count),
                              color);
  console_.flush();
  if (setup_.error_out != nullptr && !report.findings.empty()) {
    std::string lines;
    for (const Finding& finding : report.findings)
      lines += finding_line(finding) + "\n";
    // The line above counts them: an error sink that cannot take them ends nothing.
    IoStatus ignored;
    write_fully(*setup_.error_out, lines, ignored, "standard error");
  }
  return true;
}

void Loop::report_gone(const std::map<std::string, std::vector<std::size_t>>& gone) {
  for (const auto& [name, scripts] : gone) {
    if (!reported_gone_.insert(name).second) continue;
    std::string line = name + " is gone; ";
    const bool is_script = scripts.size() == 1 && script_names_[scripts[0]] == name;
    if (is_script) {
      line += "it is rebuilt when it comes back";
    } else {
      std::vector<std::string> waiting;
      for (const std::size_t i : scripts)
        waiting.push_back(options_.scripts[i]);
      line += some_names(waiting) + (waiting.size() == 1 ? " is" : " are") +
              " rebuilt when it comes back";
    }
    console_.write_colored_line(line, color::yellow);
  }
  console_.flush();
}

int Loop::console_failure() {
  if (!io_.failed()) return 0;
  console_.write_failure_report(io_.pending_io_error, io_.detail);
  return io_.pending_io_error;
}

int Loop::interrupted() {
  const int signal_number = setup_.stop->load();
  console_.write_interrupt_report(signal_number);
  return status_interrupted(signal_number);
}

int Loop::run() {
  observer_ = live_.observer;
  if (options_.serve.has_value()) {
    // Before anything is built: a port that cannot be had ends the run at once.
    ServeError error{EINVAL, "serving on " + serve_authority(*options_.serve), {}};
    // The folder of --out is served from the start, before its first page is written.
    std::string failed;
    int made = 0;
    if (const std::string& out = options_.build.out; !out.empty()) {
      made = create_folders_to(setup_.fs, name_inside(out, ""), failed);
    }
    if (made != 0) {
      error = {made, "creating " + failed, {}};
    } else if (live_.start_server) {
      server_ = live_.start_server(*options_.serve, options_.build.out, error);
    }
    if (server_ == nullptr) {
      console_.write_failure_report(error.error_number, error.detail);
      if (!error.hint.empty()) console_.write(error.hint + "\n");
      console_.flush();
      return error.error_number;
    }
    observer_ = server_.get();
  }
  watcher_ = live_.make_watcher(options_.poll);
  // The scripts are watched before they are first read: a save during that build is seen.
  watcher_->watch(script_names_);
  {
    BuildOptions first = options_.build;
    first.keep_findings = true;
    first.regular_inputs_only = true;
    first.before_pages = [this] { pages_opening(); };
    const WatchClock::time_point start = live_.now();
    BuildResult built = session_.build(options_.scripts, first);
    results_ = std::move(built.scripts);
    std::vector<std::size_t> all(results_.size());
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i] = i;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(live_.now() - start);
    build_done(report_of(all, took));
    // The build has said why it stopped.
    if (stopped()) return built.status;
  }
  if (!quiet()) {
    console_.line_end();
  }
  if (server_ != nullptr) {
    console_.write("Serving " + server_->url() + " (Ctrl-C ends)\n");
    console_.flush();
  }
  watch();
  if (const int failure = console_failure(); failure != 0) return failure;

  for (;;) {
    const std::optional<std::set<std::string>> changed = next_changes();
    if (!changed.has_value()) return interrupted();
    // A script may read another's page. When nothing changed but pages the loop wrote itself,
    // a script rebuilt since the last other change is not rebuilt again: two scripts that read
    // each other's pages would otherwise rebuild each other for ever.
    std::set<std::string> pages;
    for (const ScriptResult& result : results_)
      pages.insert(result.pages.begin(), result.pages.end());
    const bool own_pages_only = std::all_of(
        changed->begin(), changed->end(), [&](const std::string& n) { return pages.count(n) > 0; });
    if (!own_pages_only) chain_.clear();
    std::vector<std::size_t> rebuilt;
    std::map<std::string, std::vector<std::size_t>> gone;
    for (std::size_t i = 0; i < results_.size(); ++i) {
      const std::string& script = script_names_[i];
      // A script that is gone waits for its return, whatever else changed.
      if (changed->count(script) > 0 && !exists(script)) {
        gone[script].push_back(i);
        continue;
      }
      bool present = false;
      std::vector<const std::string*> gone_inputs;
      auto take = [&](const std::string& name, bool was_there) {
        if (changed->count(name) == 0) return;
        if (exists(name)) {
          present = true;
        } else if (was_there) {
          gone_inputs.push_back(&name);
        }
      };
      take(script, true);
      for (const std::string& name : results_[i].inputs)
        take(name, true);
      // An include file that was never there is no news while it is still missing.
      for (const std::string& name : results_[i].missing)
        take(name, false);
      if (present && own_pages_only && chain_.count(i) != 0) continue;
      // A script rebuilt for another change reports a missing include file itself.
      if (present) {
        rebuilt.push_back(i);
      } else {
        for (const std::string* name : gone_inputs)
          gone[*name].push_back(i);
      }
    }
    for (const std::string& name : *changed) {
      if (exists(name)) reported_gone_.erase(name);
    }
    report_gone(gone);
    if (!rebuilt.empty() && !rebuild(rebuilt)) return interrupted();
    chain_.insert(rebuilt.begin(), rebuilt.end());
    watch();
    if (const int failure = console_failure(); failure != 0) return failure;
  }
}

}  // namespace

std::string rebuild_line(const std::vector<std::string>& scripts, std::chrono::microseconds took,
                         std::size_t errors, std::size_t warnings) {
  return "Rebuilt " + some_names(scripts) + " in " + duration_text(took) + ": " +
         count_of(errors, "error") + ", " + count_of(warnings, "warning");
}

std::string finding_line(const Finding& finding) {
  std::string line = finding.file;
  if (finding.line != 0) line += ":" + std::to_string(finding.line);
  line += finding.warning ? ": warning: " : ": error: ";
  line += finding.text;
  return line;
}

int watch_scripts(BuildSession& session, const WatchOptions& options, const LiveSetup& live) {
  Loop loop(session, options, live);
  return loop.run();
}

}  // namespace skarvel
