// Runs the real binary on the cases of one .case file, each in a fresh temporary folder, and
// compares the console output, the exit status and every file byte for byte. The folders are
// made in TMPDIR, or in /tmp when it is unset or empty.
//
// A case file holds cases that begin with "=== title". Setting lines follow:
//   args: WORD ...         the command-line arguments, split at spaces ("args:" alone: none)
//   env: NAME=VALUE        set for the run (FORCE_COLOR=1 is set unless `unset: FORCE_COLOR`)
//   unset: NAME            removed from the run's environment
//   limit: nofile|fsize|as N  a resource limit for the run (a case with `as`, the address
//                          space, is passed over where SKARVEL_E2E_NO_AS_LIMIT is set: the
//                          sanitizers reserve more address space than any such limit)
//   stdout: closed         the run starts with standard output closed
//   stdout: file NAME      standard output is the file NAME of the case's folder; what the run
//                          leaves in it is the console output
//   stdout: close-after TEXT  the runner stops reading standard output and closes it once the
//                          output holds TEXT, as `| grep -q` does (and closes the FIFO too)
//   stdout: stall-after TEXT  the runner stops reading standard output once it holds TEXT, and
//                          keeps it open, unread, until the run ends
//   closed: STREAM ...     stdin and/or stderr are closed when the run starts
//   stderr: file NAME      standard error is the file NAME of the case's folder; what the run
//                          leaves in it is what `--- stderr` compares
//   folder: NAME           a folder made before the run
//   link: NAME TARGET      a symbolic link NAME to TARGET made before the run
//   fifo: NAME             a FIFO made before the run; the runner writes the `--- feed` bytes
//                          into it once the run opens it, and keeps it open until the run ends
//   fifo: NAME unopened    a FIFO that the runner never opens
//   sparse: NAME BYTES     a file of BYTES zero bytes, sparse where the file system allows; it
//                          is not compared afterwards
//   signal: NAME MS TEXT   the runner sends the signal NAME (INT, TERM, HUP) MS milliseconds
//                          after the console output holds TEXT
//   lock: NAME             the runner holds an exclusive lock (flock, and a POSIX record lock,
//                          which Wine's locks meet) on the file NAME during the run, as another
//                          run writing it would
//   needs: posix WHAT      the case needs WHAT, a facility of POSIX that Windows lacks (a device
//                          such as /dev/stdout, say); it is skipped for Windows
// then sections, each running to the next "---" or "===" line:
//   --- file NAME          a file made before the run; it must be unchanged afterwards
//   --- expect NAME        a file the run must leave with exactly these bytes
//   --- absent NAME        a file that must not exist after the run
//   --- stdout             the exact console output
//   --- stderr             the exact bytes on standard error (without it: none)
//   --- feed               what the runner writes into the case's FIFO
//   --- status N           the exact exit status; every case has one ("signal N": the run ends
//                          by the signal N)
// In section text, line breaks of the case file are ignored: write \n, \r, \t, \0, \s (space),
// \e (escape), \\ and \xHH, each within one line; \*N at a line's end repeats that line's bytes
// until there are N copies. In stdout, {Green} {LightGreen} {LightRed}
// {Yellow} {White} {Default} stand for the colour sequences, {version} for the version line
// ("Skarvel v." and the version CMakeLists.txt sets) and {banner} for the start of every run.
// Lines that begin with '#' outside sections are comments. Files the run makes that no section
// names fail the case. A case file that breaks these rules is reported as
// "case file error: PATH:LINE: what", and the runner stops there with exit status 2.
//
// With --windows the binary is the Windows program: the console's "\n" is CR LF, a run ended
// by a signal ends with the status 128 + N instead (Windows has Ctrl-C, which Wine makes of
// SIGINT, but no signals), and the cases that need a POSIX facility are skipped with their
// reason: resource limits, symbolic links, signals besides SIGINT, and those marked
// `needs: posix`. A FIFO is opened for writing before the run, so that Wine finds a writer
// there, and closed a second after its signal is sent: Wine cannot cut short a read that waits
// on it, and runs the program's Ctrl-C handler in a thread of its own. Standard output goes to
// a file through `cmd /c BINARY ARGS > NAME`, as a Windows user redirects it: a file Wine is
// handed from outside has no volume, so its identity is unknown.
// With --emulator PROGRAM the binary runs as PROGRAM BINARY ARGS (wine, say).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "skarvel_version.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  std::string title;
  int line = 0;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::set<std::string> unset;
  std::vector<std::pair<int, rlim_t>> limits;
  bool stdout_closed = false;
  bool stdin_closed = false;
  bool stderr_closed = false;
  std::optional<std::string> stall_after;
  bool fifo_unopened = false;
  std::vector<std::pair<std::string, std::uintmax_t>> sparse;
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> links;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> expect;
  std::set<std::string> absent;
  std::optional<std::string> stdout_text;
  std::string stderr_text;
  std::optional<std::string> stdout_file;
  std::optional<std::string> stderr_file;
  std::optional<std::string> close_after;
  std::optional<std::string> fifo;
  std::string feed;
  int signal_number = 0;
  int signal_delay_ms = 0;
  std::string signal_after;
  std::optional<std::string> lock;
  std::optional<int> status;
  bool by_signal = false;   // the status is the number of the signal that ended the run
  std::string needs_posix;  // what POSIX facility the case needs, when it needs one
};

// How the binary is run: see --windows and --emulator above.
struct Platform {
  bool windows = false;
  std::string emulator;
};
Platform platform;

// Trouble of the runner's own, not of a case file: the runner stops there.
[[noreturn]] void fail_runner(const std::string& message) {
  std::cerr << "e2e runner error: " << message << "\n";
  std::exit(2);
}

// A place in a case file. Whatever is wrong with a case file is reported with the place that
// says it, never as an exception, and stops the runner.
struct Where {
  std::string path;
  int line = 0;

  [[noreturn]] void fail(const std::string& what) const {
    std::cerr << "case file error: " << path << ":" << line << ": " << what << "\n";
    std::exit(2);
  }
  // `text` as a whole number of type T, written in `base`; anything else is an error.
  template <class T>
  T number(const std::string& text, const std::string& what, int base = 10) const {
    T value{};
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end) fail("bad " + what + " " + text);
    return value;
  }
  // The words of `text`, which must be `count` (0, 1 or 2) of them.
  std::vector<std::string> words(const std::string& text, std::size_t count,
                                 const std::string& what) const {
    std::vector<std::string> w;
    std::istringstream in(text);
    for (std::string word; in >> word;)
      w.push_back(word);
    static const char* const counts[] = {"no word", "one word", "two words"};
    if (w.size() != count) fail(what + " takes " + counts[count]);
    return w;
  }
  // A name for a file or folder of the case, which must stay inside the case's folder.
  std::string inside_name(const std::string& name) const {
    const fs::path p = fs::path(name).lexically_normal();
    if (name.empty() || p.is_absolute() || p.empty() || *p.begin() == "..") {
      fail("the name " + name + " leaves the case's folder");
    }
    return name;
  }
};

std::string expand_tags(const std::string& text) {
  static const std::map<std::string, std::string> tags = {
      {"{Green}", "\x1b[32m"},
      {"{LightGreen}", "\x1b[92m"},
      {"{LightRed}", "\x1b[91m"},
      {"{Yellow}", "\x1b[93m"},
      {"{White}", "\x1b[97m"},
      {"{Default}", "\x1b[39m"},
      {"{version}", "Skarvel v." SKARVEL_VERSION},
      {"{banner}",
       "\n\n\x1b[92mSkarvel v." SKARVEL_VERSION "\x1b[32m by The Skarvel Authors\n\x1b[92m\x1b[97m"
       "Thanks for using. Visit \x1b[92mskarvel.example.org\x1b[97m"
       " to try my other useful programs.\n\x1b[39m\n"},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool done = false;
    if (text[i] == '{') {
      for (const auto& [tag, bytes] : tags) {
        if (text.compare(i, tag.size(), tag) == 0) {
          out += bytes;
          i += tag.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

std::string unescape(const std::string& text, const Where& where) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) where.fail("lone backslash");
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 's':
        out += ' ';
        break;
      case 'e':
        out += '\x1b';
        break;
      case '\\':
        out += '\\';
        break;
      case '*': {
        const std::size_t copies = where.number<std::size_t>(text.substr(i + 1), "\\*");
        if (copies == 0) where.fail("\\*0");
        const std::string once = out;
        for (std::size_t k = 1; k < copies; ++k)
          out += once;
        return out;
      }
      case 'x': {
        if (i + 2 >= text.size()) where.fail("short \\x");
        out += static_cast<char>(where.number<unsigned char>(text.substr(i + 1, 2), "\\x", 16));
        i += 2;
        break;
      }
      default:
        where.fail(std::string("unknown escape \\") + text[i]);
    }
  }
  return out;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

std::vector<Case> parse(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_runner("cannot read " + path);
  std::vector<Case> cases;
  Where where{path, 0};
  std::string section;  // "" outside a section
  std::string target;
  std::string body;
  auto finish = [&]() {
    if (section.empty()) return;
    Case& c = cases.back();
    if (section == "file") {
      c.files[target] = body;
    } else if (section == "expect") {
      c.expect[target] = body;
    } else if (section == "stdout") {
      c.stdout_text = expand_tags(body);
    } else if (section == "stderr") {
      c.stderr_text = body;
    } else if (section == "feed") {
      c.feed = body;
    }
    section.clear();
    body.clear();
  };
  auto finish_case = [&]() {
    finish();
    if (!cases.empty() && !cases.back().status) {
      Where{path, cases.back().line}.fail("the case has no --- status");
    }
  };
  std::string line;
  for (where.line = 1; std::getline(in, line); ++where.line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("===", 0) == 0) {
      finish_case();
      cases.push_back(Case{});
      cases.back().title = line.substr(3);
      cases.back().line = where.line;
      continue;
    }
    if (line.rfind("---", 0) == 0) {
      finish();
      if (cases.empty()) where.fail("section before the first case");
      std::istringstream head(line.substr(3));
      std::string kind;
      std::string rest;
      head >> kind;
      std::getline(head, rest);
      if (kind.empty()) where.fail("empty section");
      Case& c = cases.back();
      if (kind == "status") {
        std::string text = rest;
        if (const std::size_t at = rest.find("signal"); at != std::string::npos) {
          c.by_signal = true;
          text = rest.substr(at + 6);
        }
        text = where.words(text, 1, "--- status")[0];
        const int status = where.number<int>(text, "status");
        if (status < 0 || status > 255) where.fail("bad status " + text);
        if (c.status) where.fail("a second --- status");
        c.status = status;
      } else if (kind == "absent") {
        c.absent.insert(where.inside_name(where.words(rest, 1, "--- absent")[0]));
      } else if (kind == "file" || kind == "expect") {
        section = kind;
        target = where.inside_name(unescape(where.words(rest, 1, "--- " + kind)[0], where));
      } else if (kind == "stdout" || kind == "stderr" || kind == "feed") {
        where.words(rest, 0, "--- " + kind);
        section = kind;
      } else {
        where.fail("unknown section " + kind);
      }
      continue;
    }
    if (!section.empty()) {
      // An escape lies within one line; the line break itself is no part of the text.
      body += unescape(line, where);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (cases.empty()) where.fail("setting before the first case");
    Case& c = cases.back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) where.fail("not a setting: " + line);
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    if (key == "args") {
      for (const std::string& w : split_words(value))
        c.args.push_back(unescape(w, where));
    } else if (key == "env") {
      const std::size_t start = value.find_first_not_of(' ');
      const std::size_t eq = value.find('=', start);
      if (start == std::string::npos || eq == std::string::npos || eq == start) {
        where.fail("env: takes NAME=VALUE");
      }
      c.env[value.substr(start, eq - start)] = value.substr(eq + 1);
    } else if (key == "unset") {
      c.unset.insert(where.words(value, 1, "unset:")[0]);
    } else if (key == "limit") {
      const std::vector<std::string> w = where.words(value, 2, "limit:");
      const int resource = w[0] == "nofile"  ? RLIMIT_NOFILE
                           : w[0] == "fsize" ? RLIMIT_FSIZE
                           : w[0] == "as"    ? RLIMIT_AS
                                             : -1;
      if (resource < 0) where.fail("unknown limit " + w[0]);
      c.limits.emplace_back(resource, where.number<rlim_t>(w[1], "limit"));
    } else if (key == "stdout") {
      std::istringstream words(value);
      std::string how;
      words >> how;
      std::string rest;
      std::getline(words, rest);
      const std::size_t start = rest.find_first_not_of(' ');
      rest = start == std::string::npos ? "" : rest.substr(start);
      if (how == "closed" && rest.empty()) {
        c.stdout_closed = true;
      } else if (how == "file") {
        c.stdout_file = where.inside_name(where.words(rest, 1, "stdout: file")[0]);
      } else if (how == "close-after" && !rest.empty()) {
        c.close_after = unescape(rest, where);
      } else if (how == "stall-after" && !rest.empty()) {
        c.stall_after = unescape(rest, where);
      } else {
        where.fail("stdout: takes closed, file NAME, close-after TEXT or stall-after TEXT");
      }
    } else if (key == "stderr") {
      const std::vector<std::string> w = where.words(value, 2, "stderr:");
      if (w[0] != "file") where.fail("stderr: takes file NAME");
      c.stderr_file = where.inside_name(w[1]);
    } else if (key == "closed") {
      for (const std::string& stream : split_words(value)) {
        if (stream == "stdin") {
          c.stdin_closed = true;
        } else if (stream == "stderr") {
          c.stderr_closed = true;
        } else {
          where.fail("closed: takes stdin and stderr");
        }
      }
    } else if (key == "fifo") {
      const std::vector<std::string> w = split_words(value);
      if (w.empty() || w.size() > 2 || (w.size() == 2 && w[1] != "unopened")) {
        where.fail("fifo: takes NAME or NAME unopened");
      }
      c.fifo = where.inside_name(w[0]);
      c.fifo_unopened = w.size() == 2;
    } else if (key == "sparse") {
      const std::vector<std::string> w = where.words(value, 2, "sparse:");
      c.sparse.emplace_back(where.inside_name(w[0]), where.number<std::uintmax_t>(w[1], "size"));
    } else if (key == "lock") {
      c.lock = where.inside_name(where.words(value, 1, "lock:")[0]);
    } else if (key == "signal") {
      std::istringstream words(value);
      std::string name;
      std::string delay;
      words >> name >> delay;
      std::string text;
      std::getline(words, text);
      const std::size_t start = text.find_first_not_of(' ');
      if (start == std::string::npos) where.fail("signal: takes NAME MS TEXT");
      c.signal_number = name == "INT"    ? SIGINT
                        : name == "TERM" ? SIGTERM
                        : name == "HUP"  ? SIGHUP
                                         : 0;
      if (c.signal_number == 0) where.fail("unknown signal " + name);
      c.signal_delay_ms = where.number<int>(delay, "delay");
      c.signal_after = unescape(text.substr(start), where);
    } else if (key == "needs") {
      std::istringstream words(value);
      std::string what;
      words >> what;
      std::getline(words, c.needs_posix);
      const std::size_t start = c.needs_posix.find_first_not_of(' ');
      if (what != "posix" || start == std::string::npos) where.fail("needs: takes posix WHAT");
      c.needs_posix = c.needs_posix.substr(start);
    } else if (key == "folder") {
      c.folders.push_back(where.inside_name(where.words(value, 1, "folder:")[0]));
    } else if (key == "link") {
      const std::vector<std::string> w = where.words(value, 2, "link:");
      c.links.emplace_back(where.inside_name(w[0]), w[1]);
    } else {
      where.fail("unknown setting " + key);
    }
  }
  finish_case();
  return cases;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string visible(const std::string& bytes) {
  std::string out;
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\x1b') {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool same(const std::string& what, const std::string& expected, const std::string& actual) {
  if (expected == actual) return true;
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
    ++at;
  std::cout << "  " << what << " differs at byte " << at << "\n  expected:\n"
            << visible(expected) << "\n  actual:\n"
            << visible(actual) << "\n";
  return false;
}

struct Outcome {
  std::string console;
  std::string errors;
  int status = -1;
  bool by_signal = false;
  std::string problem;
};

// How long a run may take before the runner ends it and fails the case.
constexpr int run_time_limit_ms = 60000;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Why the case cannot run on Windows, or nothing when it can.
std::string posix_only(const Case& c) {
  if (!c.needs_posix.empty()) return c.needs_posix;
  if (!c.limits.empty()) return "resource limits";
  if (!c.links.empty()) return "symbolic links";
  if (c.fifo_unopened) return "a FIFO with no writer";
  if (!c.sparse.empty()) return "sparse files";
  if (c.stall_after) return "a console pipe left unread";
  if (c.stderr_file) return "standard error in a file";
  if (c.signal_number != 0 && c.signal_number != SIGINT) return "a signal besides Ctrl-C's SIGINT";
  return "";
}

Outcome run_binary(const std::string& binary, const Case& c, const fs::path& folder) {
  int out_fds[2];
  int err_fds[2];
  if (::pipe(out_fds) != 0 || ::pipe(err_fds) != 0) {
    fail_runner(std::string("pipe: ") + std::strerror(errno));
  }
  int lock_fd = -1;
  if (c.lock) {
    lock_fd = ::open((folder / *c.lock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX) != 0 || ::fcntl(lock_fd, F_SETLK, &record) != 0) {
      fail_runner("cannot lock " + *c.lock);
    }
  }
  int feed_fd = -1;
  if (c.fifo && platform.windows) {
    feed_fd = ::open((folder / *c.fifo).c_str(), O_RDWR | O_CLOEXEC);
    if (feed_fd < 0) fail_runner("cannot open the FIFO " + *c.fifo);
    if (::write(feed_fd, c.feed.data(), c.feed.size()) != static_cast<ssize_t>(c.feed.size())) {
      fail_runner("cannot feed the FIFO " + *c.fifo);
    }
  }
  pid_t pid = ::fork();
  if (pid < 0) fail_runner(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(out_fds[0]);
    ::close(err_fds[0]);
    if (::chdir(folder.c_str()) != 0) ::_exit(125);
    ::unsetenv("NO_COLOR");
    ::unsetenv("CLICOLOR_FORCE");
    ::setenv("FORCE_COLOR", "1", 1);
    for (const auto& [name, value] : c.env)
      ::setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : c.unset)
      ::unsetenv(name.c_str());
    // Wine reads the arguments in the character set of the locale.
    if (!platform.emulator.empty()) ::setenv("LC_ALL", "C.UTF-8", 1);
    // The run meets the signals as a user's shell leaves them.
    for (int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
      ::signal(s, SIG_DFL);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::close(null_fd);
    ::dup2(err_fds[1], STDERR_FILENO);
    if (c.stderr_file) {
      int fd = ::open(c.stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0) ::_exit(124);
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
    if (c.stdin_closed) ::close(STDIN_FILENO);
    if (c.stderr_closed) ::close(STDERR_FILENO);
    if (c.stdout_closed) {
      ::close(STDOUT_FILENO);
    } else if (c.stdout_file && platform.windows) {
      ::dup2(out_fds[1], STDOUT_FILENO);
    } else if (c.stdout_file) {
      int fd = ::open(c.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0) ::_exit(124);
      ::dup2(fd, STDOUT_FILENO);
    } else {
      ::dup2(out_fds[1], STDOUT_FILENO);
    }
    // Descriptors the runner inherited would count against a lowered open-file limit.
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
      ::close(fd);
    for (const auto& [resource, value] : c.limits) {
      rlimit limit{value, value};
      if (::setrlimit(resource, &limit) != 0) ::_exit(126);
    }
    std::vector<std::string> words;
    if (!platform.emulator.empty()) words.push_back(platform.emulator);
    if (c.stdout_file && platform.windows) {
      // The binary by its Windows name on the drive Wine gives the root folder.
      std::string name = "Z:" + binary;
      for (char& byte : name)
        byte = byte == '/' ? '\\' : byte;
      words.insert(words.end(), {"cmd", "/c", name});
    } else {
      words.push_back(binary);
    }
    words.insert(words.end(), c.args.begin(), c.args.end());
    if (c.stdout_file && platform.windows) words.insert(words.end(), {">", *c.stdout_file});
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  Outcome outcome;
  int out_fd = out_fds[0];
  int err_fd = err_fds[0];
  bool fed = !c.fifo.has_value() || c.fifo_unopened || feed_fd >= 0;
  bool stalled = false;
  bool signalled = c.signal_number == 0;
  int waited_ms = 0;
  int signal_at_ms = -1;
  int feed_close_at_ms = -1;
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0 || !fed || !signalled) {
    // The FIFO opens for writing once the run has opened it for reading.
    if (!fed && feed_fd < 0) {
      feed_fd = ::open((folder / *c.fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (feed_fd >= 0) {
        ::fcntl(feed_fd, F_SETFL, 0);
        std::size_t done = 0;
        while (done < c.feed.size()) {
          ssize_t n = ::write(feed_fd, c.feed.data() + done, c.feed.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        fed = true;
      }
    }
    if (!signalled && signal_at_ms < 0 && has(outcome.console, c.signal_after)) {
      signal_at_ms = waited_ms + c.signal_delay_ms;
    }
    if (!signalled && signal_at_ms >= 0 && waited_ms >= signal_at_ms) {
      ::kill(pid, c.signal_number);
      signalled = true;
      if (platform.windows) feed_close_at_ms = waited_ms + 1000;
    }
    if (feed_close_at_ms >= 0 && waited_ms >= feed_close_at_ms && feed_fd >= 0) {
      ::close(feed_fd);
      feed_fd = -1;
    }
    if (c.close_after && out_fd >= 0 && has(outcome.console, *c.close_after)) {
      ::close(out_fd);
      out_fd = -1;
      // A run waiting on its FIFO reads the end of its data, and writes to the closed pipe.
      if (feed_fd >= 0) {
        ::close(feed_fd);
        feed_fd = -1;
      }
    }
    if (c.stall_after && !stalled && has(outcome.console, *c.stall_after)) stalled = true;
    pollfd fds[2] = {{stalled ? -1 : out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 10);
    if (ready < 0 && errno != EINTR) fail_runner(std::string("poll: ") + std::strerror(errno));
    if (ready <= 0) {
      waited_ms += 10;
      if (waited_ms > run_time_limit_ms) {
        ::kill(pid, SIGKILL);
        outcome.problem = "took more than " + std::to_string(run_time_limit_ms) + " ms";
        break;
      }
      // A run that ended while the FIFO was never opened, or before its signal, is done too.
      if (out_fd < 0 && err_fd < 0) break;
      if (stalled && err_fd < 0) {
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == pid) {
          break;
        }
      }
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      if (fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? outcome.console : outcome.errors).append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (feed_fd >= 0) ::close(feed_fd);
  if (lock_fd >= 0) ::close(lock_fd);
  if (!fed) outcome.problem = "the run never opened the FIFO " + *c.fifo;
  if (WIFEXITED(wait_status)) {
    outcome.status = WEXITSTATUS(wait_status);
  } else {
    outcome.status = WTERMSIG(wait_status);
    outcome.by_signal = true;
  }
  if (c.stdout_file) outcome.console = read_file(folder / *c.stdout_file);
  if (c.stderr_file) outcome.errors = read_file(folder / *c.stderr_file);
  return outcome;
}

// A fresh folder under TMPDIR (or /tmp when it is unset or empty).
fs::path make_case_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  std::string pattern = base + "/skarvel-e2e-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail_runner("cannot make a folder in " + base + ": " + std::strerror(errno));
  }
  return pattern;
}

bool run_case(const std::string& binary, const Case& c, const Where& where) {
  const fs::path folder = make_case_folder();
  // What the case asks to be made may clash with itself, such as a file inside a missing folder.
  std::error_code error;
  auto refuse = [&](const std::string& what) {
    fs::remove_all(folder, error);
    where.fail(what);
  };
  for (const std::string& f : c.folders) {
    if (fs::create_directories(folder / f, error); error) {
      refuse("cannot make folder " + f + ": " + error.message());
    }
  }
  for (const auto& [name, bytes] : c.files) {
    if (!write_file(folder / name, bytes)) refuse("cannot make file " + name);
  }
  for (const auto& [name, target] : c.links) {
    if (fs::create_symlink(target, folder / name, error); error) {
      refuse("cannot make link " + name + ": " + error.message());
    }
  }
  for (const auto& [name, size] : c.sparse) {
    if (!write_file(folder / name, "")) refuse("cannot make file " + name);
    if (fs::resize_file(folder / name, size, error); error) {
      refuse("cannot grow file " + name + ": " + error.message());
    }
  }
  if (c.fifo && ::mkfifo((folder / *c.fifo).c_str(), 0666) != 0) {
    refuse("cannot make FIFO " + *c.fifo + ": " + std::strerror(errno));
  }

  Outcome outcome = run_binary(binary, c, folder);
  bool ok = true;
  if (!outcome.problem.empty()) {
    std::cout << "  " << outcome.problem << "\n";
    ok = false;
  }
  // Windows' console lines end with CR LF, and its runs end with a status, never by a signal.
  auto console_text = [](const std::string& text) {
    return platform.windows ? with_crlf(text) : text;
  };
  int expected_status = *c.status;
  bool expected_by_signal = c.by_signal;
  if (platform.windows && expected_by_signal) {
    expected_status += 128;
    expected_by_signal = false;
  }
  if (c.stdout_text) ok &= same("console output", console_text(*c.stdout_text), outcome.console);
  ok &= same("standard error", console_text(c.stderr_text), outcome.errors);
  if (outcome.status != expected_status || outcome.by_signal != expected_by_signal) {
    auto text = [](bool by_signal, int status) {
      return (by_signal ? "signal " : "exit status ") + std::to_string(status);
    };
    std::cout << "  " << text(outcome.by_signal, outcome.status) << ", expected "
              << text(expected_by_signal, expected_status) << "\n";
    ok = false;
  }
  std::set<std::string> named;
  if (c.stdout_file) named.insert(fs::path(*c.stdout_file).lexically_normal().string());
  if (c.stderr_file) named.insert(fs::path(*c.stderr_file).lexically_normal().string());
  if (c.lock) named.insert(fs::path(*c.lock).lexically_normal().string());
  for (const auto& [name, size] : c.sparse)
    named.insert(fs::path(name).lexically_normal().string());
  for (const auto& [name, target] : c.links)
    named.insert(fs::path(name).lexically_normal().string());
  for (const auto& [name, bytes] : c.expect) {
    named.insert(fs::path(name).lexically_normal().string());
    if (!fs::is_regular_file(folder / name)) {
      std::cout << "  missing file " << name << "\n";
      ok = false;
    } else {
      ok &= same("file " + name, bytes, read_file(folder / name));
    }
  }
  for (const auto& [name, bytes] : c.files) {
    const std::string key = fs::path(name).lexically_normal().string();
    if (named.count(key) != 0) continue;
    named.insert(key);
    ok &= same("input file " + name, bytes, read_file(folder / name));
  }
  for (const std::string& name : c.absent) {
    if (fs::exists(folder / name)) {
      std::cout << "  file " << name << " should not exist\n";
      ok = false;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(folder).string();
    if (named.count(name) == 0) {
      std::cout << "  unexpected file " << name << "\n";
      ok = false;
    }
  }
  fs::remove_all(folder);
  return ok;
}

// Writes the input files of every case as seeds for the fuzz targets: each case's first file
// (the script), then 0xFF and its second file (an include file, say).
int export_corpus(const fs::path& folder, int count, char** case_files) {
  if (std::error_code error; fs::create_directories(folder, error), error) {
    fail_runner("cannot make " + folder.string() + ": " + error.message());
  }
  int written = 0;
  for (int i = 0; i < count; ++i) {
    for (const Case& c : parse(case_files[i])) {
      if (c.files.empty()) continue;
      std::string seed;
      for (const auto& [name, bytes] : c.files) {
        if (!seed.empty()) seed += '\xff';
        seed += bytes;
      }
      const fs::path seed_file = folder / ("seed-" + std::to_string(++written));
      if (!write_file(seed_file, seed)) fail_runner("cannot write " + seed_file.string());
    }
  }
  std::cout << written << " seeds written to " << folder.string() << "\n";
  return 0;
}

int run_main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--export-corpus") {
    return export_corpus(argv[2], argc - 3, argv + 3);
  }
  for (; argc > 3; --argc, ++argv) {
    const std::string option = argv[1];
    if (option == "--windows") {
      platform.windows = true;
    } else if (option == "--emulator") {
      platform.emulator = argv[2];
      --argc;
      ++argv;
    } else {
      break;
    }
  }
  if (argc != 3) {
    std::cerr << "usage: skarvel_e2e [--windows] [--emulator PROGRAM] BINARY CASE_FILE\n"
                 "       skarvel_e2e --export-corpus FOLDER CASE_FILE...\n";
    return 2;
  }
  const std::string binary = fs::absolute(argv[1]).string();
  std::vector<Case> cases = parse(argv[2]);
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  const char* no_as_limit = std::getenv("SKARVEL_E2E_NO_AS_LIMIT");
  const bool skip_as_limit = no_as_limit != nullptr && *no_as_limit != '\0';
  for (const Case& c : cases) {
    bool limits_as = false;
    for (const auto& [resource, value] : c.limits)
      limits_as |= resource == RLIMIT_AS;
    if (limits_as && skip_as_limit) {
      std::cout << "skipped " << argv[2] << ":" << c.line << c.title
                << " (SKARVEL_E2E_NO_AS_LIMIT)\n";
      ++skipped;
      continue;
    }
    if (const std::string needs = posix_only(c); platform.windows && !needs.empty()) {
      std::cout << "skipped " << argv[2] << ":" << c.line << c.title << " (needs POSIX: " << needs
                << ")\n";
      ++skipped;
      continue;
    }
    bool ok = run_case(binary, c, Where{argv[2], c.line});
    std::cout << (ok ? "ok     " : "FAILED ") << argv[2] << ":" << c.line << c.title << "\n";
    (ok ? passed : failed)++;
  }
  std::cout << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
  // 77: every case was skipped, which a test harness can show as such.
  if (failed == 0 && passed == 0 && skipped > 0) return 77;
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The case files are checked where they are read; this only keeps a fault of the runner
  // itself from looking like a crash of the binary under test.
  try {
    return run_main(argc, argv);
  } catch (const std::exception& e) {
    fail_runner(e.what());
  }
}
