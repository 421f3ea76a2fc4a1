#include "live/watch_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/run.h"
#include "io/error_text.h"
#include "live/polling_watcher.h"
#include "memory_file_system.h"
#include "test_run.h"

namespace skarvel {
namespace {

using std::chrono::milliseconds;
using testing::crlf;
using testing::MemoryFileSystem;
using testing::StringSink;

// A change to the disk, `at_ms` after the first build: new bytes for `name`, or its removal.
struct Change {
  int at_ms;
  std::string name;
  std::optional<std::string> bytes;
};

// Makes the changes at their times and reports those of watched files, as the system's watcher
// would, moving the fake clock on as a real wait would; a watched file that a build wrote is
// reported at once. Once all changes are made, a wait without end is a Ctrl-C, and so is the
// thousandth wait: a loop that never rests.
class FakeWatcher final : public Watcher {
 public:
  FakeWatcher(MemoryFileSystem& fs, WatchClock::time_point& now, std::vector<Change> changes,
              std::atomic<int>& stop)
      : fs_(fs), now_(now), changes_(std::move(changes)), stop_(stop) {}

  void watch(const std::vector<std::string>& names) override {
    watched = names;
    for (const std::string& name : names)
      seen_.try_emplace(name, bytes(name));
  }

  std::vector<std::string> wait(milliseconds timeout) override {
    if (++waits_ == 1000) stop_.store(2);
    if (stop_.load() != 0) return {};
    if (std::vector<std::string> written = changed(); !written.empty()) return written;
    if (next_ == changes_.size()) {
      if (timeout == wait_forever) {
        stop_.store(2);
      } else {
        now_ += timeout;
      }
      return {};
    }
    const WatchClock::time_point at = start_ + milliseconds(changes_[next_].at_ms);
    if (timeout != wait_forever && at > now_ + timeout) {
      now_ += timeout;
      return {};
    }
    now_ = std::max(now_, at);
    for (const int at_ms = changes_[next_].at_ms;
         next_ < changes_.size() && changes_[next_].at_ms == at_ms; ++next_) {
      const Change& change = changes_[next_];
      if (change.bytes.has_value()) {
        fs_.files[change.name] = *change.bytes;
        // These bytes stand for a FIFO: no regular file, whatever it holds.
        if (*change.bytes == "(a FIFO)") {
          fs_.irregular.insert(change.name);
        } else {
          fs_.irregular.erase(change.name);
        }
      } else {
        fs_.files.erase(change.name);
      }
    }
    return changed();
  }

  std::string polling() const override { return {}; }

  std::vector<std::string> watched;

 private:
  std::optional<std::string> bytes(const std::string& name) const {
    const auto file = fs_.files.find(name);
    return file == fs_.files.end() ? std::nullopt : std::optional<std::string>(file->second);
  }
  // The watched files whose bytes are not those last seen.
  std::vector<std::string> changed() {
    std::vector<std::string> names;
    for (const std::string& name : watched) {
      std::optional<std::string> now = bytes(name);
      if (seen_[name] != now) {
        seen_[name] = std::move(now);
        names.push_back(name);
      }
    }
    return names;
  }

  MemoryFileSystem& fs_;
  WatchClock::time_point& now_;
  WatchClock::time_point start_ = now_;
  std::vector<Change> changes_;
  std::size_t next_ = 0;
  std::atomic<int>& stop_;
  std::map<std::string, std::optional<std::string>> seen_;
  int waits_ = 0;
};

// Writes down each build as "[" when it starts and "] SCRIPTS -> PAGES" when it is done, with
// its findings on lines of their own.
class LogObserver final : public RebuildObserver {
 public:
  explicit LogObserver(const StringSink& errors) : errors_(errors) {}
  void rebuild_starting() override { log += "["; }
  void rebuild_done(const RebuildReport& report) override {
    log += "]";
    for (const std::string& script : report.scripts)
      log += " " + script;
    log += " ->";
    for (const std::string& page : report.pages)
      log += " " + page;
    log += "\n";
    for (const Finding& finding : report.findings) {
      log += "  " + finding.file + " " + std::to_string(finding.line) +
             (finding.warning ? " warning " : " error ") + finding.text + "\n";
    }
    if (errors_after_first == std::string::npos) errors_after_first = errors_.bytes.size();
    std::string now;
    for (const ScriptFindings& script : report.current) {
      now += script.script + ":";
      for (const SourcedFinding& f : script.findings)
        now += " " + std::to_string(f.finding.line) + "[" + f.source + "]";
      now += "\n";
    }
    current.push_back(now);
  }
  std::string log;
  // Each build's findings of every script, with their lines.
  std::vector<std::string> current;
  std::size_t errors_after_first = std::string::npos;

 private:
  const StringSink& errors_;
};

// The watch loop of a command line over an in-memory disk, with a fake watcher and clock.
struct WatchRun {
  MemoryFileSystem fs;
  StringSink console;
  StringSink errors;
  std::atomic<int> stop{0};
  WatchClock::time_point now{};
  LogObserver observer{errors};
  FakeWatcher* watcher = nullptr;
  int status = -1;

  int run(const std::vector<std::string>& words, std::vector<Change> changes) {
    LiveSetup live;
    live.make_watcher = [&](bool) {
      auto made = std::make_unique<FakeWatcher>(fs, now, changes, stop);
      watcher = made.get();
      return made;
    };
    live.now = [&] { return now; };
    live.observer = &observer;
    const RunSetup setup{
        .session = {.fs = fs, .console_out = console, .error_out = &errors, .stop = &stop},
        .live = &live};
    status = skarvel::run(words, setup);
    return status;
  }
  // The console from the line that says the files are watched on.
  std::string after_watching() const {
    const std::size_t at = console.bytes.find("Watching ");
    return at == std::string::npos ? "(no watching line)" : console.bytes.substr(at);
  }
  // Standard error after the first build.
  std::string rebuild_errors() const { return errors.bytes.substr(observer.errors_after_first); }
};

const std::map<std::string, std::string> site = {
    {"a.txt", crlf({"d0 a.htm", "S a", "i menu.inc"})},
    {"b.txt", crlf({"d0 b.htm", "S b", "i menu.inc", "i b.inc"})},
    {"menu.inc", crlf({"S menu"})},
    {"b.inc", crlf({"S bee"})},
    {"extra.inc", crlf({"S extra"})},
};

const std::string first_build = "[] a.txt b.txt -> a.htm b.htm\n";
const std::string watching = "Watching 4 files for changes; Ctrl-C ends.\n";
const std::string ctrl_c = "Run interrupted by SIGINT (signal 2).\n";

// Which scripts each burst of changes rebuilds, and what the loop says of it.
TEST(WatchLoop, RebuildsTheScriptsWhoseInputsChanged) {
  struct Case {
    const char* what;
    std::vector<Change> changes;
    std::string lines;        // the console after the first build's
    std::string builds;       // the observer's log after the first build
    std::string errors = {};  // standard error after the first build
    // Whether the pages end as a build of the disk as it is then writes them; not while a
    // script waits for an include file, nor after a page is written by another hand.
    bool pages_current = true;
  };
  const std::string a2 = crlf({"d0 a.htm", "S a2", "i menu.inc"});
  // As the in-memory disk reports a page another run holds.
  const std::string busy = "Run-time error " + std::to_string(EWOULDBLOCK) + ": " +
                           error_text(EWOULDBLOCK) +
                           " (creating locked.htm, line 2 of a.txt: another run is writing it)";
  const std::string irregular = "Run-time error " + std::to_string(EINVAL) + ": " +
                                error_text(EINVAL) +
                                " (opening b.inc, line 4 of b.txt: it is no regular file, and "
                                "--watch reads no other)";
  const std::string clash = "Run-time error " + std::to_string(EAGAIN) + ": " + error_text(EAGAIN) +
                            " (creating a.htm, line 1 of b.txt: the run of a.txt writes it)";
  const Case cases[] = {
      {"one script changed: only it",
       {{100, "a.txt", a2}},
       "Rebuilt a.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt -> a.htm\n"},
      {"an include file of both",
       {{100, "menu.inc", crlf({"S menu2"})}},
       "Rebuilt a.txt and b.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt b.txt -> a.htm b.htm\n"},
      {"an include file of one",
       {{100, "b.inc", crlf({"S bee2"})}},
       "Rebuilt b.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] b.txt -> b.htm\n"},
      {"a burst, each change within the settle time of the last: one rebuild",
       {{100, "a.txt", a2},
        {105, "menu.inc", "S m\r\n"},
        {114, "b.inc", "S b\r\n"},
        {123, "a.txt", a2 + "S more\r\n"}},
       "Rebuilt a.txt and b.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt b.txt -> a.htm b.htm\n"},
      {"a pause longer than the settle time: two rebuilds",
       {{100, "a.txt", a2}, {111, "b.inc", "S b\r\n"}},
       "Rebuilt a.txt in 0.0 ms: 0 errors, 0 warnings\n"
       "Rebuilt b.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt -> a.htm\n[] b.txt -> b.htm\n"},
      {"files no script read, and the pages themselves",
       {{100, "a.htm", "x"}, {100, "extra.inc", "S x\r\n"}, {200, "other.txt", "x"}},
       "",
       "",
       "",
       false},
      {"an include file removed, then back",
       {{100, "menu.inc", std::nullopt}, {400, "menu.inc", crlf({"S menu3"})}},
       "menu.inc is gone; a.txt and b.txt are rebuilt when it comes back\n"
       "Rebuilt a.txt and b.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt b.txt -> a.htm b.htm\n"},
      {"an include file removed and written anew at once, as some editors save",
       {{100, "menu.inc", std::nullopt}, {180, "menu.inc", crlf({"S menu3"})}},
       "Rebuilt a.txt and b.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt b.txt -> a.htm b.htm\n"},
      {"a file that comes and goes again while it is gone is said to be gone once",
       {{100, "menu.inc", std::nullopt},
        {400, "menu.inc", crlf({"S m"})},
        {402, "menu.inc", std::nullopt}},
       "menu.inc is gone; a.txt and b.txt are rebuilt when it comes back\n",
       "",
       "",
       false},
      {"an include file that never was there is not gone when it comes and goes",
       {{100, "a.txt", a2 + "i new.inc\r\n"},
        {200, "new.inc", crlf({"S new"})},
        {202, "new.inc", std::nullopt}},
       "Rebuilt a.txt in 0.0 ms: 1 error, 0 warnings\n",
       "[] a.txt -> a.htm\n  a.txt 4 error Include file not found: new.inc\n",
       "a.txt:4: error: Include file not found: new.inc\n"},
      {"an include file that is no regular file is refused, and read once it is one again",
       {{100, "b.inc", "(a FIFO)"}, {400, "b.inc", crlf({"S bee2"})}},
       "Rebuilt b.txt in 0.0 ms: 1 error, 0 warnings\n"
       "Rebuilt b.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] b.txt -> b.htm\n  b.txt 4 error " + irregular + "\n[] b.txt -> b.htm\n",
       "b.txt:4: error: " + irregular + "\n"},
      {"a page that another script writes, named by a later edit, is refused",
       {{100, "b.txt", crlf({"d0 a.htm", "S b"})}},
       "Rebuilt b.txt in 0.0 ms: 1 error, 0 warnings\n",
       // It opens no page: the server's gate stays open.
       "] b.txt ->\n  b.txt 1 error " + clash + "\n",
       "b.txt:1: error: " + clash + "\n",
       false},
      {"a script removed, then back",
       {{100, "a.txt", std::nullopt}, {400, "a.txt", a2}},
       "a.txt is gone; it is rebuilt when it comes back\n"
       "Rebuilt a.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt -> a.htm\n"},
      {"an include file gone while another input changes: that script reports it",
       {{100, "menu.inc", std::nullopt}, {400, "b.inc", crlf({"S bee2"})}},
       "menu.inc is gone; a.txt and b.txt are rebuilt when it comes back\n"
       "Rebuilt b.txt in 0.0 ms: 1 error, 0 warnings\n",
       "[] b.txt -> b.htm\n  b.txt 3 error Include file not found: menu.inc\n",
       "b.txt:3: error: Include file not found: menu.inc\n",
       false},
      {"an include file the script starts to read is watched from then on",
       {{100, "a.txt", a2 + "i extra.inc\r\n"}, {200, "extra.inc", crlf({"S extra2"})}},
       "Rebuilt a.txt in 0.0 ms: 0 errors, 0 warnings\n"
       "Rebuilt a.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt -> a.htm\n[] a.txt -> a.htm\n"},
      {"one it stops reading is not",
       {{100, "a.txt", crlf({"d0 a.htm", "S a"})}, {200, "menu.inc", crlf({"S menu2"})}},
       "Rebuilt a.txt in 0.0 ms: 0 errors, 0 warnings\n"
       "Rebuilt b.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt -> a.htm\n[] b.txt -> b.htm\n"},
      {"an include file that was missing appears",
       {{100, "a.txt", a2 + "i new.inc\r\n"}, {200, "new.inc", crlf({"S new"})}},
       "Rebuilt a.txt in 0.0 ms: 1 error, 0 warnings\n"
       "Rebuilt a.txt in 0.0 ms: 0 errors, 0 warnings\n",
       "[] a.txt -> a.htm\n  a.txt 4 error Include file not found: new.inc\n"
       "[] a.txt -> a.htm\n",
       "a.txt:4: error: Include file not found: new.inc\n"},
      {"errors and warnings, in the FILE:LINE: form",
       {{100, "a.txt", crlf({"d0 a.htm", "L text", "X y"})}},
       "Rebuilt a.txt in 0.0 ms: 1 error, 1 warning\n",
       "[] a.txt -> a.htm\n"
       "  a.txt 2 error Address (H,F,M) is missing, but link text (L) found!\n"
       "  a.txt 3 warning unknown command 'X': the line writes nothing (start a comment with ;)\n",
       "a.txt:2: error: Address (H,F,M) is missing, but link text (L) found!\n"
       "a.txt:3: warning: unknown command 'X': the line writes nothing (start a comment with "
       ";)\n"},
      {"a run-time failure, at the line it happened in",
       {{100, "a.txt", crlf({"S a", "d0 locked.htm", "S a"})}},
       "Rebuilt a.txt in 0.0 ms: 1 error, 0 warnings\n",
       "[] a.txt ->\n  a.txt 2 error " + busy + "\n",
       "a.txt:2: error: " + busy + "\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatchRun w;
    w.fs.files.insert(site.begin(), site.end());
    w.fs.locked.insert("locked.htm");
    EXPECT_EQ(w.run({"--watch", "a.txt", "b.txt"}, c.changes), 130);
    EXPECT_EQ(w.after_watching(), watching + c.lines + ctrl_c);
    EXPECT_EQ(w.observer.log, first_build + c.builds);
    EXPECT_EQ(w.rebuild_errors(), c.errors);
    if (!c.pages_current) continue;
    testing::TestRun fresh;
    for (const auto& [name, bytes] : w.fs.files) {
      if (!name.ends_with(".htm")) fresh.fs.files[name] = bytes;
    }
    fresh.fs.locked = w.fs.locked;
    fresh.run({"a.txt", "b.txt"});
    for (const char* page : {"a.htm", "b.htm"})
      EXPECT_EQ(w.fs.files[page], fresh.fs.files[page]) << page;
  }
}

// A script that reads another's page is rebuilt after it; two that read each other's pages are
// each rebuilt once for a change, not for ever.
TEST(WatchLoop, PagesOfOtherScriptsAreInputsWithoutEndlessRebuilds) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
  };
  // A page's "S ..." lines, read as a script, write their text.
  const Case cases[] = {
      {"one reads the other's page",
       {{"a.txt", crlf({"d0 a.htm", "S S a"})}, {"b.txt", crlf({"d0 b.htm", "i a.htm"})}}},
      {"each reads the other's page",
       {{"a.txt", crlf({"d0 a.htm", "S S a", "i b.htm"})},
        {"b.txt", crlf({"d0 b.htm", "S S b", "i a.htm"})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatchRun w;
    w.fs.files = c.files;
    std::string a2 = c.files.at("a.txt");
    a2.replace(a2.find("S a"), 3, "S a2");
    EXPECT_EQ(w.run({"--watch", "a.txt", "b.txt"}, {{100, "a.txt", a2}}), 130);
    // The pages read as scripts bring warnings of their own: only who was rebuilt counts here.
    std::string rebuilt;
    for (std::size_t at = 0; (at = w.console.bytes.find("Rebuilt ", at)) != std::string::npos;)
      rebuilt += w.console.bytes.substr(at, w.console.bytes.find(" in ", at) - at) + "\n", ++at;
    EXPECT_EQ(rebuilt, "Rebuilt a.txt\nRebuilt b.txt\n");
    EXPECT_TRUE(w.console.bytes.ends_with(ctrl_c));
    EXPECT_NE(w.fs.files["b.htm"].find("a2"), std::string::npos);
  }
}

// The link check's warnings of a rebuild are among its findings, for one script rebuilt alone
// and for many rebuilt side by side, whose links are checked once they have all ended: a broken
// link of an include file once, for all the pages that hold it.
TEST(WatchLoop, LinkWarningsAreFindingsOfTheRebuild) {
  WatchRun w;
  w.fs.files.insert(site.begin(), site.end());
  const std::string link = "S <a href=\"nowhere.htm\">x</a>\r\n";
  EXPECT_EQ(w.run({"--check-links", "--watch", "a.txt", "b.txt"},
                  {{100, "a.txt", site.at("a.txt") + link}, {200, "menu.inc", link}}),
            130);
  EXPECT_EQ(w.after_watching(), watching +
                                    "Rebuilt a.txt in 0.0 ms: 0 errors, 1 warning\n"
                                    "Rebuilt a.txt and b.txt in 0.0 ms: 0 errors, 2 warnings\n" +
                                    ctrl_c);
  const std::string broken = ": warning: link target 'nowhere.htm' does not exist (in ";
  EXPECT_EQ(w.rebuild_errors(), "a.txt:4" + broken + "a.htm)\n" +  // the first rebuild's
                                    "menu.inc:1" + broken + "a.htm and 1 other page)\n" +
                                    "a.txt:4" + broken + "a.htm)\n");
}

// Every build tells the findings of each script as its last build left them, each with the line
// it names as the file holds it then: a clean rebuild of one script leaves another's, until that
// one builds clean.
TEST(WatchLoop, EveryScriptsFindingsStayUntilItBuildsClean) {
  WatchRun w;
  w.fs.files.insert(site.begin(), site.end());
  // A line cut inside a two-byte letter is cut before it.
  const std::string long_line = "X " + std::string(197, 'x') + "\xC3\xA9" + std::string(50, 'y');
  w.fs.files["a.txt"] = crlf({"d0 a.htm", "S a", "i none.inc", long_line});
  const std::string b_error = crlf({"d0 b.htm", "h", "i menu.inc"});
  EXPECT_EQ(w.run({"--watch", "a.txt", "b.txt"}, {{100, "b.txt", b_error},
                                                  {200, "b.txt", site.at("b.txt")},
                                                  {300, "a.txt", site.at("a.txt")},
                                                  {400, "menu.inc", crlf({"S menu", "X"})},
                                                  {500, "menu.inc", site.at("menu.inc")}}),
            130);
  const std::string a = "a.txt: 3[i none.inc] 4[" + long_line.substr(0, 199) + "]\n";
  const std::vector<std::string> expected = {
      a,                    // the first build
      a + "b.txt: 2[h]\n",  // b.txt rebuilt with an error
      a,                    // b.txt rebuilt clean
      "",                   // a.txt fixed
      "a.txt: 2[X]\nb.txt: 2[X]\n",
      "",
  };
  EXPECT_EQ(w.observer.current, expected);
}

// A finding's line is found by the line ends its file uses, as the build reads them (a file of
// CR line ends holds an LF in a line); only so many findings get theirs, over all scripts.
TEST(WatchLoop, FindingsGetTheirLinesUpToACap) {
  WatchRun w;
  const std::string b = "b.txt: 2[S b\nX still b] 3[X cr]\n";
  const std::string c = "c.txt: 3[X crlf]\n";
  const std::size_t sourced_before_a = 3;
  std::string many = "d0 a.htm\n";
  std::string a = "a.txt:";
  for (std::size_t i = 0; i < max_sourced_findings; ++i) {
    const std::string line = "X " + std::to_string(i);
    many += line + "\n";
    const bool sourced = i < max_sourced_findings - sourced_before_a;
    a += " " + std::to_string(i + 2) + "[" + (sourced ? line : "") + "]";
  }
  w.fs.files = {{"a.txt", many},
                {"b.txt", "d0 b.htm\rS b\nX still b\rX cr\r"},
                {"c.txt", "d0 c.htm\r\n\r\nX crlf\r\n"}};
  EXPECT_EQ(w.run({"--watch", "b.txt", "c.txt", "a.txt"}, {}), 130);
  EXPECT_EQ(w.observer.current, std::vector<std::string>{b + c + a + "\n"});
}

// Quiet, a rebuild that finds nothing says nothing; --poll asks the platform for a watcher that
// polls.
TEST(WatchLoop, QuietShowsOnlyRebuildsWithFindings) {
  WatchRun w;
  w.fs.files.insert(site.begin(), site.end());
  bool polled = false;
  LiveSetup live;
  live.make_watcher = [&](bool poll) {
    polled = poll;
    return std::make_unique<FakeWatcher>(
        w.fs, w.now,
        std::vector<Change>{{100, "b.inc", crlf({"S fine"})}, {200, "b.inc", crlf({"X"})}}, w.stop);
  };
  live.now = [&] { return w.now; };
  const RunSetup setup{
      .session = {.fs = w.fs, .console_out = w.console, .error_out = &w.errors, .stop = &w.stop},
      .live = &live};
  EXPECT_EQ(run({"--quiet", "--poll", "a.txt", "b.txt"}, setup), 130);
  EXPECT_TRUE(polled);
  EXPECT_EQ(w.console.bytes, "Rebuilt b.txt in 0.0 ms: 0 errors, 1 warning\n" + ctrl_c);
  EXPECT_EQ(w.errors.bytes,
            "b.inc:1: warning: unknown command 'X': the line writes nothing (start a comment with "
            ";)\n");
}

// --serve with --out serves that folder, made before the server starts, and tells it the pages by
// their names inside it; a folder that cannot be made ends the run before any build.
TEST(WatchLoop, ServesTheOutFolder) {
  // The server as the loop sees it: the pages of each build, as it is told them.
  struct FakeServer final : LiveServer {
    explicit FakeServer(std::string& pages) : pages_(pages) {}
    std::string url() const override { return "http://127.0.0.1:8080/"; }
    void rebuild_starting() override {}
    void rebuild_done(const RebuildReport& report) override {
      for (const std::string& page : report.pages)
        pages_ += page + " ";
    }
    std::string& pages_;
  };
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "a file in the folder's place" : "a new folder");
    WatchRun w;
    w.fs.folders_needed = true;
    w.fs.files["a.txt"] = crlf({"d0 a.htm", "d1 sub/b.htm"});
    if (blocked) w.fs.files["out"] = "x";
    std::string served;
    std::string pages;
    LiveSetup live;
    live.make_watcher = [&](bool) {
      return std::make_unique<FakeWatcher>(w.fs, w.now, std::vector<Change>{}, w.stop);
    };
    live.now = [&] { return w.now; };
    live.start_server = [&](const ServeAddress&, const std::string& folder, ServeError&) {
      served = folder + (w.fs.is_folder(folder) ? " (there)" : " (missing)");
      return std::make_unique<FakeServer>(pages);
    };
    const RunSetup setup{
        .session = {.fs = w.fs, .console_out = w.console, .error_out = &w.errors, .stop = &w.stop},
        .live = &live};
    const int status = run({"--quiet", "--serve", "--out=out/site", "a.txt"}, setup);
    if (blocked) {
      EXPECT_EQ(status, EEXIST);
      EXPECT_EQ(w.console.bytes, "Run-time error 17: " + error_text(EEXIST) + " (creating out)\n");
      EXPECT_EQ(served, "");
    } else {
      EXPECT_EQ(status, 130);
      EXPECT_EQ(served, "out/site (there)");
      EXPECT_EQ(pages, "a.htm sub/b.htm ");
      EXPECT_EQ(w.fs.files.count("out/site/sub/b.htm"), 1u);
    }
  }
}

// A stop signal during a rebuild ends it as it ends any run, the pages closed with whole lines,
// and then the loop, with the status of an interrupted run; the observer still hears that the
// pages are done.
TEST(WatchLoop, StopDuringARebuildEndsTheLoop) {
  std::string script = "d0 a.htm\r\n";
  std::string page;
  for (int i = 0; i < 40; ++i) {
    script += "S line " + std::to_string(i) + "\r\n";
    page += "line " + std::to_string(i) + "\r\n";
  }
  WatchRun w;
  w.fs.files["a.txt"] = script;
  w.fs.chunk = 16;
  testing::FaultPlan faults;
  bool rebuilding = false;
  int operations = 0;
  faults.before_each = [&] {
    if (rebuilding && ++operations == 12) w.stop.store(2);
  };
  w.fs.faults = &faults;
  struct Arm final : RebuildObserver {
    LogObserver& log;
    bool& rebuilding;
    Arm(LogObserver& l, bool& r) : log(l), rebuilding(r) {}
    void rebuild_starting() override {
      rebuilding = !log.log.empty();
      log.rebuild_starting();
    }
    void rebuild_done(const RebuildReport& report) override { log.rebuild_done(report); }
  } arm(w.observer, rebuilding);
  LiveSetup live;
  live.make_watcher = [&](bool) {
    return std::make_unique<FakeWatcher>(
        w.fs, w.now, std::vector<Change>{{100, "a.txt", script + "S more\r\n"}}, w.stop);
  };
  live.now = [&] { return w.now; };
  live.observer = &arm;
  const RunSetup setup{
      .session = {.fs = w.fs, .console_out = w.console, .error_out = &w.errors, .stop = &w.stop},
      .live = &live};
  EXPECT_EQ(run({"--watch", "a.txt"}, setup), 130);
  EXPECT_EQ(w.after_watching(), "Watching 1 file for changes; Ctrl-C ends.\n" + ctrl_c);
  EXPECT_EQ(w.observer.log, "[] a.txt -> a.htm\n[] a.txt -> a.htm\n");
  const std::string& written = w.fs.files["a.htm"];
  EXPECT_LT(written.size(), page.size());
  EXPECT_EQ(page.substr(0, written.size()), written);
  EXPECT_TRUE(written.empty() || written.ends_with("\r\n"));
}

// The server is told of a build only once it opens a page: while the build reads its script and
// include files (which may be slow to come), requests are served.
TEST(WatchLoop, TheServerHearsOfABuildWhenItOpensAPage) {
  WatchRun w;
  w.fs.files["a.txt"] = "i menu.inc\r\nd0 a.htm\r\nS x\r\n";
  w.fs.files["menu.inc"] = "S menu\r\n";
  testing::FaultPlan faults;
  faults.logging = true;
  w.fs.faults = &faults;
  struct Marks final : RebuildObserver {
    testing::FaultPlan& faults;
    explicit Marks(testing::FaultPlan& f) : faults(f) {}
    void rebuild_starting() override { faults.log.push_back("["); }
    void rebuild_done(const RebuildReport&) override { faults.log.push_back("]"); }
  } marks(faults);
  LiveSetup live;
  live.make_watcher = [&](bool) {
    return std::make_unique<FakeWatcher>(
        w.fs, w.now, std::vector<Change>{{100, "menu.inc", "S menu2\r\n"}}, w.stop);
  };
  live.now = [&] { return w.now; };
  live.observer = &marks;
  const RunSetup setup{
      .session = {.fs = w.fs, .console_out = w.console, .error_out = &w.errors, .stop = &w.stop},
      .live = &live};
  EXPECT_EQ(run({"--watch", "a.txt"}, setup), 130);
  // Each build: the script and the include file read with the gate open, then the page.
  std::vector<std::string> marked;
  for (std::size_t i = 0; i < faults.log.size(); ++i) {
    const std::string& op = faults.log[i];
    if (op == "open a.txt" || op == "open menu.inc" || op == "]") marked.push_back(op);
    if (op == "[" && i + 1 < faults.log.size()) marked.push_back("[ " + faults.log[i + 1]);
  }
  const std::vector<std::string> expected = {"open a.txt", "open menu.inc", "[ create a.htm", "]",
                                             "open a.txt", "open menu.inc", "[ create a.htm", "]"};
  EXPECT_EQ(marked, expected);
  EXPECT_EQ(w.fs.files["a.htm"], "x\r\n</font>\r\n");
}

TEST(WatchLoop, RebuildLine) {
  struct Case {
    std::vector<std::string> scripts;
    long long us;
    std::size_t errors;
    std::size_t warnings;
    std::string line;
  };
  const Case cases[] = {
      {{"a.txt"}, 0, 0, 0, "Rebuilt a.txt in 0.0 ms: 0 errors, 0 warnings"},
      {{"a.txt", "b.txt"}, 1249, 1, 1, "Rebuilt a.txt and b.txt in 1.2 ms: 1 error, 1 warning"},
      {{"a", "b", "c"}, 9949, 2, 0, "Rebuilt a, b and c in 9.9 ms: 2 errors, 0 warnings"},
      {{"a", "b", "c", "d"},
       9950,
       0,
       3,
       "Rebuilt a, b, c and 1 more in 10 ms: 0 errors, 3 warnings"},
      {{"a", "b", "c", "d", "e"},
       183499,
       0,
       0,
       "Rebuilt a, b, c and 2 more in 183 ms: 0 errors, 0 warnings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rebuild_line(c.scripts, std::chrono::microseconds(c.us), c.errors, c.warnings),
              c.line);
  }
}

}  // namespace
}  // namespace skarvel
