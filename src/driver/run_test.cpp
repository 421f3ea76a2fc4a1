#include "driver/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "console/error_catalogue.h"
#include "driver/job_threads.h"
#include "io/error_text.h"
#include "memory_file_system.h"
#include "test_run.h"

namespace skarvel {
namespace {

using testing::crlf;
using testing::TestRun;

TEST(Run, CommandWordsSplitAtBlanksAndControlBytes) {
  const char* argv[] = {"skarvel", "a b\tc", "", "\001d", "/c"};
  EXPECT_EQ(command_words(5, argv), (std::vector<std::string>{"a", "b", "c", "d", "/c"}));
}

// Lines longer than the part the reader holds pass through to the pages in pieces, with every
// command's own rules: the same bytes as for a short line, wherever the reads end.
TEST(Run, LinesOfAnyLengthAreWrittenWhole) {
  const std::string big(200000, 'x');
  const std::string zero(1, '\0');
  struct Case {
    std::string line;
    std::string page;
  };
  const Case cases[] = {
      {"S1 " + big, big + "\r\n"},
      {"s1 " + big, big},
      {"S1 " + big + zero + "lost", big + "\r\n"},
      {"S1 ab" + zero + big, "ab\r\n"},
      {"h1b " + big, "<a href=\"http://" + big + "\" target=\"_blank\">"},
      {"H1 Https://" + big, "<a href=\"Https://" + big + "\">\r\n"},
      {"F1 " + big, "<a href=\"ftp://" + big + "\">\r\n"},
      {"M1 " + big + zero + "lost", "<a href=\"mailto:" + big + "\">\r\n"},
      {"L1bi " + big, "<b><i>" + big + "</i></b></a>\r\n"},
      {"t1i " + big, "<i>" + big + "</i>"},
      {"T1  " + big, " " + big + "\r\n"},
      {"; " + big, ""},
      {"i " + big, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{7}, std::size_t{4099}, std::size_t{1 << 20}}) {
      SCOPED_TRACE(::testing::Message() << c.line.substr(0, 5) << ", chunk " << chunk);
      TestRun r;
      r.fs.chunk = chunk;
      r.build(crlf({"d1 a.htm", c.line, "S1 next"}));
      EXPECT_EQ(r.file("a.htm"), c.page + "next\r\n</font>\r\n");
    }
  }
}

// Names kept (255 bytes), names that reach the file system (79) and messages (255) are cut by
// bytes, or, where the file system reads UTF-8 names as letters, before the letter a cut would
// split; the dependency file lists the names that reached the file system.
TEST(Run, LongUtf8NamesAreCutBetweenLettersWhereNamesAreLetters) {
  const auto times = [](std::size_t count, std::string_view letter) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += letter;
    return text;
  };
  const std::string u = "\xC3\xBC";
  const std::string a = "\xC3\xA4";
  const std::string e = "\xC3\xA9";
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "letters" : "bytes");
    // Each name has two-byte letters from its first byte, so each cut at an odd count splits one.
    const std::string split = utf8 ? "" : "\xC3";
    const std::string script = times(39, u) + split;
    const std::string include = times(39, e) + split;
    const std::string page = times(39, a) + split;
    TestRun r;
    r.fs.utf8 = utf8;
    r.fs.files[script] = crlf({"d1 " + times(150, a), "S1 x", "i " + times(50, e)});
    r.fs.files[include] = crlf({"S1 y"});
    EXPECT_EQ(r.run({"--depfile=d.d", times(50, u) + ".txt"}), 0);
    EXPECT_EQ(r.file(page), crlf({"x", "y", "</font>"}));
    EXPECT_EQ(r.file("d.d"), page + ": " + script + " " + include + "\n" + include + ":\n");
    EXPECT_EQ(r.after_banner(), "Found input file: " + times(50, u) + ".txt\n" +
                                    "<Yellow>Creating HTML file: " + times(117, a) + split +
                                    "\n<Default>" + "Adding include file: " + times(50, e) +
                                    "...\n\n3 line(s) processed.\n\nSuccessfully created:\n" +
                                    times(127, a) + split + " - 3 line(s)\n");
  }
}

TEST(Run, SameResultWhateverBlocksTheScriptArrivesIn) {
  const std::string script =
      "d1 a.htm\r\n\r\nS1 one\rS1 t\nwo\r\n\r\n\r\nS5 x\r\nS1 end\x1a"
      "S1 never";
  std::string first_page;
  std::string first_console;
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 20}}) {
    TestRun r;
    r.fs.chunk = chunk;
    r.build(script);
    if (first_page.empty()) {
      first_page = r.file("a.htm");
      first_console = r.console.bytes;
      EXPECT_EQ(first_page, "one\r\nt\nwo\r\nend\r\n</font>\r\n");
    } else {
      EXPECT_EQ(r.file("a.htm"), first_page) << "chunk " << chunk;
      EXPECT_EQ(r.console.bytes, first_console) << "chunk " << chunk;
    }
  }
}

// A UTF-16 byte order mark is found however the first read is cut, in a script, an include
// file and an HTML file; a run that refuses one writes no page line and no script. Other
// bytes of the same values are text.
TEST(Run, Utf16FilesAreRefusedWhateverTheReadSize) {
  const std::string le = "\xFF\xFE";
  const std::string be = "\xFE\xFF";
  struct Case {
    std::vector<std::string> words;
    std::string name;   // of the UTF-16 file
    std::string place;  // the report's brackets before the reason
  };
  const Case cases[] = {
      {{"script.txt"}, "script.txt", "reading script.txt"},
      {{"script.txt"}, "menu.inc", "reading menu.inc, line 2 of script.txt"},
      {{"page.htm", "/c"}, "page.htm", "reading page.htm"},
  };
  for (const Case& c : cases) {
    for (const std::string& mark : {le, be}) {
      for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", chunk " << chunk);
        TestRun r;
        r.fs.chunk = chunk;
        r.fs.files["script.txt"] = crlf({"d1 a.htm", "i menu.inc", "S1 x"});
        r.fs.files["menu.inc"] = crlf({"S1 menu"});
        r.fs.files["page.htm"] = "<p>\n";
        r.fs.files[c.name] = mark + std::string("S\0001\0", 4);
        EXPECT_EQ(r.run(c.words), EILSEQ);
        EXPECT_TRUE(
            r.console.bytes.ends_with("Run-time error " + std::to_string(EILSEQ) +
                                      ": Invalid or incomplete multibyte or wide character (" +
                                      c.place + ": it is UTF-16; save it as UTF-8)\n"))
            << r.console.bytes;
        EXPECT_EQ(r.fs.files.count("page.txt"), 0u);
        if (r.fs.files.count("a.htm") != 0) {
          EXPECT_EQ(r.file("a.htm"), "");
        }
      }
    }
  }
  for (const char* bytes : {"\xFF\xFF", "\xFE\xFE", "\xFE", "\xEF\xBB\xBF\xFF\xFE"}) {
    TestRun r;
    r.fs.files["page.htm"] = bytes;
    EXPECT_EQ(r.run({"page.htm", "/c"}), 0) << ::testing::PrintToString(bytes);
  }
}

// Quiet, an interrupted run shows the one line that says so, in either mode.
TEST(Run, QuietRunsShowTheInterruptionAlone) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--quiet", "script.txt"},
        std::vector<std::string>{"--quiet", "page.htm", "/c"}}) {
    testing::MemoryFileSystem fs;
    fs.files["script.txt"] = crlf({"d1 a.htm", "S1 x"});
    fs.files["page.htm"] = "<p>\n";
    testing::StringSink out;
    testing::StringSink err;
    const std::atomic<int> interrupted{2};
    const RunSetup setup{
        .session = {.fs = fs, .console_out = out, .error_out = &err, .stop = &interrupted}};
    EXPECT_EQ(run(words, setup), status_interrupted(2));
    EXPECT_EQ(out.bytes, "Run interrupted by SIGINT (signal 2).\n");
    EXPECT_EQ(err.bytes, "");
  }
}

TEST(Run, LineAndErrorCountsAreExactPast65535) {
  std::string script = crlf({"d1 a.htm"});
  for (int i = 0; i < 65536; ++i)
    script += "S5 x\r\n";
  TestRun r;
  EXPECT_EQ(r.build(script, false), 0);
  const std::string tail = "\n65537 line(s) processed.\n\nFound errors: 65536";
  const std::string& out = r.console.bytes;
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_NE(out.find("ERROR! Line 65537"), std::string::npos);
}

TEST(Run, WriteFailureStopsAtTheNextLineAndKeepsWhatWasWritten) {
  testing::FaultPlan faults;
  TestRun r;
  r.fs.files["script.txt"] =
      crlf({"d1 a.htm", "d2 b.htm", "S1 kept", "S2 " + std::string(200000, 'y'), "S1 dropped"});
  r.fs.faults = &faults;
  // Operations: open script, read script, create a.htm, create b.htm, then the big line's
  // write to b.htm is the fifth.
  faults.fail_at = 5;
  faults.error_number = ENOSPC;
  EXPECT_EQ(r.run({"script.txt"}, false), ENOSPC);
  EXPECT_EQ(r.file("a.htm"), "kept\r\n");
  EXPECT_EQ(r.file("b.htm"), "");
  const std::string out = r.console.bytes;
  EXPECT_NE(out.find("Creating HTML file: b.htm...\nRun-time error 28: "), std::string::npos)
      << out;
}

// Memory that runs out anywhere ends the run as a run-time failure, never as an exception out
// of run(), and the pages keep what they took.
TEST(Run, MemoryRunningOutIsTheFailureEnomem) {
  const std::string script = crlf({"d1 a.htm", "S1 kept", "i menu.inc", "S1 never"});
  const std::string menu = crlf({"S1 menu"});
  // Which operation opens the include file, found on a clean run.
  testing::FaultPlan log;
  log.logging = true;
  TestRun clean;
  clean.fs.files["menu.inc"] = menu;
  clean.fs.faults = &log;
  ASSERT_EQ(clean.build(script, false), 0);
  const auto at = std::find(log.log.begin(), log.log.end(), "open menu.inc") - log.log.begin() + 1;

  testing::FaultPlan plan;
  TestRun r;
  r.fs.files["menu.inc"] = menu;
  r.fs.faults = &plan;
  plan.before_each = [&]() {
    if (plan.operations == at) throw std::bad_alloc();
  };
  EXPECT_EQ(r.build(script, false), ENOMEM);
  EXPECT_EQ(r.file("a.htm"), "kept\r\n");
  const std::string tail = "Run-time error 12: Cannot allocate memory\n";
  ASSERT_GE(r.console.bytes.size(), tail.size());
  EXPECT_EQ(r.console.bytes.substr(r.console.bytes.size() - tail.size()), tail);
}

// The error lines are output that was asked for: when standard error cannot take them, the run
// stops as it does for any other file, and the console says why. Warnings alone were not asked
// for: a standard error that cannot take them changes nothing.
TEST(Run, ErrorLinesThatCannotBeWrittenStopTheRunWarningsDoNot) {
  for (int error_number : {EPIPE, EBADF}) {
    testing::FaultPlan faults;
    faults.fail_at = 1;
    faults.persistent = true;
    faults.error_number = error_number;
    TestRun r;
    r.errors.faults = &faults;
    r.fs.files["script.txt"] = crlf({"d1 a.htm", "S5 x", "S1 never"});
    EXPECT_EQ(r.run({"--error-format=gnu", "script.txt"}, false), error_number);
    EXPECT_TRUE(r.console.bytes.ends_with(
        "ERROR! Line 2: Invalid output file number! You need determine it previously!\n"
        "Run-time error " +
        std::to_string(error_number) + ": " + error_text(error_number) +
        " (writing standard error)\n"))
        << r.console.bytes;
    EXPECT_EQ(r.file("a.htm"), "");

    TestRun warned;
    warned.errors.faults = &faults;
    warned.fs.files["script.txt"] = crlf({"d1 a.htm", "S1<p>", "S1 kept"});
    EXPECT_EQ(warned.run({"script.txt"}, false), 0);
    EXPECT_EQ(warned.file("a.htm"), crlf({"p>", "kept", "</font>"}));
    EXPECT_TRUE(warned.console.bytes.ends_with("a.htm - 3 line(s)\n")) << warned.console.bytes;
    EXPECT_EQ(warned.run({"--strict", "script.txt"}, false), status_script_errors);
  }
}

// Runs keep to their own state: many builds at once on threads give what each gives alone.
TEST(Run, ManyBuildsInThreadsAtOnceAreEachAsAlone) {
  constexpr std::size_t runs = 8;
  auto script = [](std::size_t k) {
    return crlf({"d1 a" + std::to_string(k) + ".htm", "i menu.inc", "S1 page " + std::to_string(k),
                 "S3 undefined", "h1b example.org/" + std::to_string(k)});
  };
  std::vector<TestRun> alone(runs);
  for (std::size_t k = 0; k < runs; ++k) {
    alone[k].fs.files["menu.inc"] = "S menu\r\n";
    alone[k].build(script(k));
  }
  std::vector<TestRun> together(runs);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < runs; ++k) {
    together[k].fs.files["menu.inc"] = "S menu\r\n";
    threads.emplace_back([&, k] { together[k].build(script(k)); });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (std::size_t k = 0; k < runs; ++k) {
    EXPECT_EQ(together[k].status, alone[k].status);
    EXPECT_EQ(together[k].console.bytes, alone[k].console.bytes);
    EXPECT_EQ(together[k].fs.files, alone[k].fs.files);
  }
}

// Under --out, each system's own spelling of a page name: its separators make folders, and
// its absolute names and climbs out are refused before anything is made.
TEST(Run, PagesUnderTheOutFolderInEachSystemsSpelling) {
  struct Case {
    std::string page;
    bool windows;
    std::string file;  // where the page is written; "" when the run stops at the d line
  };
  const Case cases[] = {
      {"blog/post.htm", false, "out/site/blog/post.htm"},
      {"blog/post.htm", true, "out/site/blog/post.htm"},
      {"blog\\post.htm", true, "out/site/blog\\post.htm"},
      {"..\\post.htm", false, "out/site/..\\post.htm"},
      {"C:post.htm", false, "out/site/C:post.htm"},
      {"..\\post.htm", true, ""},
      {"a\\..\\..\\post.htm", true, ""},
      {"C:post.htm", true, ""},
      {"\\\\host\\share\\post.htm", true, ""},
      {"/post.htm", true, ""},
      {"a/../../post.htm", false, ""},
      // Inside as written, but the 79 bytes that reach the disk end in a climb.
      {"b/" + std::string(68, 'c') + "/../../..x.htm", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + (c.windows ? " on Windows" : " on POSIX"));
    TestRun r;
    r.fs.windows = c.windows;
    r.fs.folders_needed = true;
    r.fs.files["s.txt"] = crlf({"d1 " + c.page, "S x"});
    const int status = r.run({"--quiet", "--out=out/site", "s.txt"});
    if (c.file.empty()) {
      EXPECT_EQ(status, EINVAL);
      EXPECT_EQ(r.console.bytes, "Run-time error 22: " + error_text(EINVAL) + " (creating " +
                                     c.page +
                                     ", line 1 of s.txt: it leads out of out/site, the folder "
                                     "of --out)\n");
      EXPECT_TRUE(r.fs.folders.empty());
      EXPECT_EQ(r.fs.files.size(), 1u);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(r.file(c.file), crlf({"x", "</font>"}));
    }
  }
}

// A page defined again and again under --out: each file in its folder, the summary naming them
// as the d lines gave them, a link check and a dependency file that both see the folder.
TEST(Run, TheOutFolderIsTheSiteForEveryPartOfTheBuild) {
  TestRun r;
  r.fs.folders_needed = true;
  r.fs.files["s.txt"] = crlf({"d1 index.htm", "S1 <a href=\"docs/a.htm\">a</a>", "d1 docs/a.htm",
                              "S1 <a href=\"/index.htm\">i</a> <a href=\"/s.txt\">s</a>"});
  EXPECT_EQ(r.run({"--check-links", "--depfile=s.d", "--out=site", "s.txt"}), 0);
  EXPECT_EQ(r.file("site/index.htm"), crlf({"<a href=\"docs/a.htm\">a</a>"}));
  EXPECT_EQ(r.file("site/docs/a.htm"),
            crlf({"<a href=\"/index.htm\">i</a> <a href=\"/s.txt\">s</a>", "</font>"}));
  EXPECT_EQ(r.file("s.d"), "site/index.htm site/docs/a.htm: s.txt\n");
  EXPECT_NE(r.after_banner().find("Successfully created:\nindex.htm - 1 line(s)\n"
                                  "docs/a.htm - 2 line(s)\n"),
            std::string::npos)
      << r.after_banner();
  EXPECT_EQ(r.errors.bytes,
            "s.txt:4: warning: link target '/s.txt' does not exist (in docs/a.htm)\n");
}

// Without --out, a page in a missing folder fails as it always did: no folder is made.
TEST(Run, WithoutOutNoFolderIsMade) {
  TestRun r;
  r.fs.folders_needed = true;
  r.fs.files["s.txt"] = crlf({"d1 new/a.htm"});
  EXPECT_EQ(r.run({"--quiet", "s.txt"}), ENOENT);
  EXPECT_TRUE(r.fs.folders.empty());
}

// The in-memory disk, made safe to share between the threads of one run.
struct SharedDisk final : FileSystem {
  testing::MemoryFileSystem fs;
  std::mutex mutex;
  template <typename F>
  auto locked(F f) {
    const std::lock_guard<std::mutex> lock(mutex);
    return f();
  }
  Opened<ByteSource> open_for_reading(const std::string& n) override {
    return locked([&] { return fs.open_for_reading(n); });
  }
  Opened<ByteSink> create(const std::string& n) override {
    return locked([&] { return fs.create(n); });
  }
  Opened<ByteSink> create_new(const std::string& n) override {
    return locked([&] { return fs.create_new(n); });
  }
  Opened<ByteSink> open_for_append(const std::string& n) override {
    return locked([&] { return fs.open_for_append(n); });
  }
  std::optional<FileId> identity(const std::string& n) override {
    return locked([&] { return fs.identity(n); });
  }
  bool is_folder(const std::string& n) override {
    return locked([&] { return fs.is_folder(n); });
  }
  bool replaceable(const std::string& n) override {
    return locked([&] { return fs.replaceable(n); });
  }
  Renamed rename(const std::string& from, const std::string& to) override {
    return locked([&] { return fs.rename(from, to); });
  }
  int remove(const std::string& n) override {
    return locked([&] { return fs.remove(n); });
  }
  int create_folder(const std::string& n) override {
    return locked([&] { return fs.create_folder(n); });
  }
};

// The scripts of one run on threads: each page is its script's whole output, and the output comes
// in the order named.
TEST(Run, ManyScriptsOnThreadsShareOneOrderedConsole) {
  SharedDisk disk;
  std::vector<std::string> words = {"--jobs=4"};
  for (std::size_t k = 0; k < 12; ++k) {
    const std::string name = "s" + std::to_string(k) + ".txt";
    disk.fs.files[name] = crlf({"d1 p" + std::to_string(k) + ".htm", "S1 " + name});
    words.push_back(name);
  }
  testing::StringSink out;
  const RunSetup setup{.session = {.fs = disk,
                                   .console_out = out,
                                   .parallel = [](std::size_t count, std::size_t jobs,
                                                  const std::function<void(std::size_t)>& job) {
                                     run_on_threads(count, jobs, job, {});
                                   }}};
  EXPECT_EQ(run(words, setup), 0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < 12; ++k) {
    const std::string name = "s" + std::to_string(k) + ".txt";
    EXPECT_EQ(disk.fs.files["p" + std::to_string(k) + ".htm"], name + "\r\n</font>\r\n");
    const std::size_t found = out.bytes.find("Found input file: " + name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
}

// The convert runs of many HTML files on threads: each script whole, the output in the order
// named, the status the first failed run's.
TEST(Run, ManyConvertsOnThreadsShareOneOrderedConsole) {
  SharedDisk disk;
  std::vector<std::string> words;
  for (std::size_t k = 0; k < 12; ++k) {
    const std::string name = "p" + std::to_string(k) + ".htm";
    if (k != 5) disk.fs.files[name] = "<p>" + name + "</p>\n";
    words.push_back(name);
  }
  words.push_back("/c");
  testing::StringSink out;
  const RunSetup setup{.session = {.fs = disk,
                                   .console_out = out,
                                   .parallel =
                                       [](std::size_t count, std::size_t jobs,
                                          const std::function<void(std::size_t)>& job) {
                                         run_on_threads(count, jobs, job, {});
                                       }},
                       .processors = 4};
  EXPECT_EQ(run(words, setup), status_input_problem);
  std::size_t at = 0;
  for (std::size_t k = 0; k < 12; ++k) {
    const std::string name = "p" + std::to_string(k) + ".htm";
    const std::string script = "p" + std::to_string(k) + ".txt";
    const std::string said =
        k == 5 ? "Input file " + name + " not found" : "File " + script + " successfully created.";
    const std::size_t found = out.bytes.find(said, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
    if (k != 5) {
      EXPECT_TRUE(disk.fs.files[script].ends_with("S <p>" + name + "</p>\r\n")) << script;
    }
  }
  EXPECT_EQ(disk.fs.files.count("p5.txt"), 0u);
}

}  // namespace
}  // namespace skarvel
