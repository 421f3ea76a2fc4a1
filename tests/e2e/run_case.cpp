#include "run_case.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

namespace {

// How long a run may wait before the runner ends it and fails the case.
constexpr int run_time_limit_ms = 60000;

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

// Makes what the case asks for before the run. It may clash with itself, such as a file inside
// a missing folder: that is the case file's error.
void fill_case_folder(const Case& c, const fs::path& folder, const Where& where) {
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
  for (const auto& [name, file] : c.hard_links) {
    if (fs::create_hard_link(folder / file, folder / name, error); error) {
      refuse("cannot make hard link " + name + ": " + error.message());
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
}

// The lock another run writing the file would hold: flock, and a POSIX record lock, which
// Wine's locks meet.
int hold_lock(const fs::path& folder, const std::string& name) {
  const int fd = ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::fcntl(fd, F_SETLK, &record) != 0) {
    fail_runner("cannot lock " + name);
  }
  return fd;
}

// The runner's end of the case's FIFO: it writes the feed as the run takes it, without ever
// waiting on it.
class Feed {
 public:
  Feed(const Case& c, const fs::path& folder)
      : bytes_(c.feed), opened_(!c.fifo || c.fifo_unopened) {
    if (c.fifo) path_ = folder / *c.fifo;
  }
  ~Feed() { close(); }

  bool opened() const { return opened_; }
  // Opens the FIFO with `mode` (O_WRONLY opens only once the run reads it) and writes what
  // fits.
  bool open(int mode) {
    fd_ = ::open(path_.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
    opened_ = fd_ >= 0;
    write_some();
    return opened_;
  }
  void write_some() {
    while (fd_ >= 0 && done_ < bytes_.size()) {
      const ssize_t n = ::write(fd_, bytes_.data() + done_, bytes_.size() - done_);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      // A run that no longer reads gets no more.
      done_ = n < 0 ? bytes_.size() : done_ + static_cast<std::size_t>(n);
    }
  }
  // The descriptor to wait on for room, or -1 when nothing is left to write.
  int pending_fd() const { return done_ < bytes_.size() ? fd_ : -1; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string bytes_;
  fs::path path_;
  bool opened_;  // by the run, or there is no FIFO to open
  int fd_ = -1;
  std::size_t done_ = 0;
};

// The child's side: the run's folder, environment, standard streams and limits, then the binary.
[[noreturn]] void start_run(const std::string& binary, const Platform& platform, const Case& c,
                            const fs::path& folder, const int out_pipe[2], const int err_pipe[2]) {
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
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

  auto redirect = [](int fd, int target) {
    if (fd < 0) ::_exit(124);
    ::dup2(fd, target);
  };
  auto to_file = [](const std::string& name) {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  };
  redirect(::open("/dev/null", O_RDWR), STDIN_FILENO);
  redirect(c.stderr_file ? to_file(*c.stderr_file) : err_pipe[1], STDERR_FILENO);
  // On Windows, cmd writes the file of `> NAME` (see the words below).
  const bool file_by_cmd = c.stdout_file && platform.windows;
  redirect(c.stdout_file && !file_by_cmd ? to_file(*c.stdout_file) : out_pipe[1], STDOUT_FILENO);
  if (c.stdin_closed) ::close(STDIN_FILENO);
  if (c.stderr_closed) ::close(STDERR_FILENO);
  if (c.stdout_closed) ::close(STDOUT_FILENO);
  // Descriptors the runner inherited would count against a lowered open-file limit.
  for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
    ::close(fd);
  for (const auto& [resource, value] : c.limits) {
    rlimit limit{value, value};
    if (::setrlimit(resource, &limit) != 0) ::_exit(126);
  }

  std::vector<std::string> words;
  if (!platform.emulator.empty()) words.push_back(platform.emulator);
  if (file_by_cmd) {
    // The binary by its Windows name on the drive Wine gives the root folder.
    std::string name = "Z:" + binary;
    for (char& byte : name)
      byte = byte == '/' ? '\\' : byte;
    words.insert(words.end(), {"cmd", "/c", name});
  } else {
    words.push_back(binary);
  }
  words.insert(words.end(), c.args.begin(), c.args.end());
  if (file_by_cmd) words.insert(words.end(), {">", *c.stdout_file});
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

struct Outcome {
  std::string console;
  std::string errors;
  int status = -1;
  bool by_signal = false;
  std::string problem;
};

// Reads what `fd` has for `into`; closes it at its end.
void take(const pollfd& polled, int& fd, std::string& into) {
  if (fd < 0 || polled.revents == 0) return;
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    ::close(fd);
    fd = -1;
    return;
  }
  into.append(buffer, static_cast<std::size_t>(n));
}

// Whether the run has ended, leaving it to be waited for.
bool has_ended(pid_t pid) {
  siginfo_t ended{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         ended.si_pid == pid;
}

Outcome run_binary(const std::string& binary, const Platform& platform, const Case& c,
                   const fs::path& folder) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    fail_runner(std::string("pipe: ") + std::strerror(errno));
  }
  const int lock_fd = c.lock ? hold_lock(folder, *c.lock) : -1;
  Feed feed(c, folder);
  // Wine must find a writer on the FIFO when the run opens it.
  if (c.fifo && platform.windows && !feed.open(O_RDWR)) {
    fail_runner("cannot open the FIFO " + *c.fifo);
  }
  const pid_t pid = ::fork();
  if (pid < 0) fail_runner(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) start_run(binary, platform, c, folder, out_pipe, err_pipe);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Outcome outcome;
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  bool stalled = false;
  bool signalled = c.signal_number == 0;
  // Time is counted in the polls that found nothing to do.
  int waited_ms = 0;
  int signal_at_ms = -1;
  int feed_close_at_ms = -1;
  while (out_fd >= 0 || err_fd >= 0 || !feed.opened() || !signalled) {
    // The FIFO opens for writing once the run has opened it for reading.
    if (!feed.opened()) feed.open(O_WRONLY);
    feed.write_some();
    if (!signalled && signal_at_ms < 0 && has(outcome.console, c.signal_after)) {
      signal_at_ms = waited_ms + c.signal_delay_ms;
    }
    if (!signalled && signal_at_ms >= 0 && waited_ms >= signal_at_ms) {
      ::kill(pid, c.signal_number);
      signalled = true;
      if (platform.windows) feed_close_at_ms = waited_ms + 1000;
    }
    if (feed_close_at_ms >= 0 && waited_ms >= feed_close_at_ms) feed.close();
    if (c.close_after && out_fd >= 0 && has(outcome.console, *c.close_after)) {
      ::close(out_fd);
      out_fd = -1;
      // A run waiting on its FIFO reads the end of its data, and writes to the closed pipe.
      feed.close();
    }
    stalled = stalled || (c.stall_after && has(outcome.console, *c.stall_after));

    pollfd fds[3] = {
        {stalled ? -1 : out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {feed.pending_fd(), POLLOUT, 0}};
    const int ready = ::poll(fds, 3, 10);
    if (ready < 0 && errno != EINTR) fail_runner(std::string("poll: ") + std::strerror(errno));
    if (ready > 0) {
      take(fds[0], out_fd, outcome.console);
      take(fds[1], err_fd, outcome.errors);
      continue;
    }
    waited_ms += 10;
    if (waited_ms > run_time_limit_ms) {
      ::kill(pid, SIGKILL);
      outcome.problem = "took more than " + std::to_string(run_time_limit_ms) + " ms";
      break;
    }
    // A run that ended while the FIFO was never opened, or before its signal, is done too.
    if (out_fd < 0 && err_fd < 0) break;
    if (stalled && err_fd < 0 && has_ended(pid)) break;
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  feed.close();
  if (lock_fd >= 0) ::close(lock_fd);

  if (!feed.opened()) outcome.problem = "the run never opened the FIFO " + *c.fifo;
  outcome.by_signal = !WIFEXITED(wait_status);
  outcome.status = outcome.by_signal ? WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
  if (c.stdout_file) outcome.console = read_file(folder / *c.stdout_file);
  if (c.stderr_file) outcome.errors = read_file(folder / *c.stderr_file);
  return outcome;
}

// Compares what the run left with what the case expects, and prints each difference.
bool check(const Case& c, const Outcome& outcome, const Platform& platform,
           const fs::path& folder) {
  bool ok = outcome.problem.empty();
  if (!ok) std::cout << "  " << outcome.problem << "\n";
  auto fail = [&ok](const std::string& what) {
    std::cout << "  " << what << "\n";
    ok = false;
  };

  // Windows' console lines end with CR LF, and its runs end with a status, never by a signal.
  auto console_text = [&](const std::string& text) {
    return platform.windows ? with_crlf(text) : text;
  };
  if (c.stdout_text) ok &= same("console output", console_text(*c.stdout_text), outcome.console);
  ok &= same("standard error", console_text(c.stderr_text), outcome.errors);
  const bool by_signal = c.by_signal && !platform.windows;
  const int status = *c.status + (c.by_signal && platform.windows ? 128 : 0);
  if (outcome.status != status || outcome.by_signal != by_signal) {
    auto text = [](bool signal, int number) {
      return (signal ? "signal " : "exit status ") + std::to_string(number);
    };
    fail(text(outcome.by_signal, outcome.status) + ", expected " + text(by_signal, status));
  }

  // Every file the case names, by the name the folder's listing gives it.
  std::set<std::string> named;
  auto name = [&named](const std::string& path) {
    return named.insert(fs::path(path).lexically_normal().string()).second;
  };
  for (const auto& optional : {c.stdout_file, c.stderr_file, c.lock}) {
    if (optional) name(*optional);
  }
  for (const auto& [path, size] : c.sparse)
    name(path);
  for (const auto& [path, target] : c.links)
    name(path);
  for (const auto& [path, bytes] : c.expect) {
    name(path);
    if (!fs::is_regular_file(folder / path)) {
      fail("missing file " + path);
    } else {
      ok &= same("file " + path, bytes, read_file(folder / path));
    }
  }
  // Input files stay as they were, unless the case expects them changed.
  for (const auto& [path, bytes] : c.files) {
    if (name(path)) ok &= same("input file " + path, bytes, read_file(folder / path));
  }
  for (const std::string& path : c.absent) {
    if (fs::exists(folder / path)) fail("file " + path + " should not exist");
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().lexically_relative(folder).string();
    if (entry.is_regular_file() && named.count(path) == 0) fail("unexpected file " + path);
  }
  return ok;
}

}  // namespace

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

// The system's devices that cases name. A run as root could put a regular file in the place of
// one; the runner fails the case that does.
std::set<std::string> regular_system_devices() {
  std::set<std::string> regular;
  for (const char* name : {"/dev/null", "/dev/full", "/dev/stdout"}) {
    struct stat info;
    if (::lstat(name, &info) == 0 && S_ISREG(info.st_mode)) regular.insert(name);
  }
  return regular;
}

bool run_case(const std::string& binary, const Platform& platform, const Case& c,
              const Where& where) {
  const fs::path folder = make_case_folder();
  fill_case_folder(c, folder, where);
  const std::set<std::string> regular_before = regular_system_devices();
  bool ok = check(c, run_binary(binary, platform, c, folder), platform, folder);
  for (const std::string& name : regular_system_devices()) {
    if (regular_before.count(name) != 0) continue;
    std::cout << "  the run put a regular file in the place of " << name << "\n";
    ok = false;
  }
  fs::remove_all(folder);
  return ok;
}

}  // namespace e2e
