#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/io_status.h"

namespace skarvel {

namespace {

// The signal that asked the run to stop, or 0; set by the handler, read at check points.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// The signals that stop a run, and what the run calls them.
constexpr struct {
  int number;
  StopSignal stop;
} stop_signals[] = {{SIGINT, StopSignal::Interrupt},
                    {SIGTERM, StopSignal::Terminate},
                    {SIGHUP, StopSignal::Hangup}};

// The threads that builds run on. A signal reaches one thread; the handler passes it on to the
// others, once, so that a wait on any thread ends with it as it would on the only one.
constexpr std::size_t max_threads = 256;
std::atomic<pthread_t> threads[max_threads];
std::atomic<bool> thread_used[max_threads];
std::atomic<bool> passed_on{false};
static_assert(std::atomic<pthread_t>::is_always_lock_free, "read from a signal handler");

void note_signal(int signal_number) {
  for (const auto& s : stop_signals) {
    if (s.number == signal_number) stop_signal.store(static_cast<int>(s.stop));
  }
  if (passed_on.exchange(true)) return;
  const pthread_t self = ::pthread_self();
  for (std::size_t i = 0; i < max_threads; ++i) {
    if (!thread_used[i].load()) continue;
    const pthread_t thread = threads[i].load();
    if (::pthread_equal(thread, self) == 0) ::pthread_kill(thread, signal_number);
  }
}

// A call cut short by a signal is made again, unless that signal asked the run to stop.
bool again(int error_number) {
  return error_number == EINTR && stop_signal.load() == 0;
}

// Waits until `fd` (a pipe, a FIFO, a terminal) is ready for `events`; false when a signal
// asked the run to stop first. The signals are held back from this thread from the test of the
// flag until the wait has begun, so one that comes in between still ends the wait.
bool wait_for(int fd, short events) {
  sigset_t held;
  sigset_t before;
  ::sigemptyset(&held);
  for (const auto& s : stop_signals)
    ::sigaddset(&held, s.number);
  if (::pthread_sigmask(SIG_BLOCK, &held, &before) != 0) return true;
  pollfd watched{fd, events, 0};
  bool ready = true;
  for (;;) {
    if (stop_signal.load() != 0) {
      ready = false;
      break;
    }
    // Anything but a signal the read or write itself reports.
    if (::ppoll(&watched, 1, nullptr, &before) >= 0 || errno != EINTR) break;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ready;
}

// How long a write that waits may go on once the run has been asked to stop: the report and the
// pages are still to be written, but a reader that has stopped reading must not hold the run.
constexpr int grace_ms = 1000;

// Waits until `fd` can take a write without blocking; false when a stop signal came first, or,
// once the run is stopping, when the grace period passed first.
bool wait_to_write(int fd) {
  if (stop_signal.load() == 0) return wait_for(fd, POLLOUT);
  pollfd watched{fd, POLLOUT, 0};
  return ::poll(&watched, 1, grace_ms) > 0;
}

std::optional<FileId> identity_of(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileId> identity_of(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return identity_of(info);
}

std::optional<FileId> pipe_identity_of(const struct stat& info) {
  if (!S_ISFIFO(info.st_mode)) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Closes `fd` once; returns 0 or the error number.
int close_fd(int& fd) {
  if (fd < 0) return 0;
  const int result = ::close(fd) == 0 ? 0 : errno;
  fd = -1;
  return result;
}

class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return;
    id_ = identity_of(info);
    pipe_ = pipe_identity_of(info);
  }
  ~FdSource() override { close(); }
  std::ptrdiff_t read(char* data, std::size_t size, int& error_number) override {
    // A regular file never waits; anything else may, for as long as its writer likes.
    if (!id_.has_value() && !wait_for(fd_, POLLIN)) {
      error_number = EINTR;
      return -1;
    }
    for (;;) {
      ssize_t n = ::read(fd_, data, size);
      if (n >= 0) return n;
      if (!again(errno)) {
        error_number = errno;
        return -1;
      }
    }
  }
  int close() override { return close_fd(fd_); }
  std::optional<FileId> identity() const override { return id_; }
  std::optional<FileId> pipe_identity() const override { return pipe_; }

 private:
  int fd_;
  std::optional<FileId> id_;
  std::optional<FileId> pipe_;
};

class FdSink final : public ByteSink {
 public:
  FdSink(int fd, bool owned) : fd_(fd), owned_(owned), id_(identity_of(fd)) {}
  ~FdSink() override { close(); }
  std::ptrdiff_t write(const char* data, std::size_t size, int& error_number) override {
    // A regular file never waits. Anything else may wait for its reader: the write begins only
    // once it can go on, and takes no more than a pipe takes without waiting, so that a stop
    // signal always finds the run at the wait.
    if (!id_.has_value()) {
      if (!wait_to_write(fd_)) {
        error_number = EINTR;
        return -1;
      }
      size = std::min<std::size_t>(size, PIPE_BUF);
    }
    for (;;) {
      ssize_t n = ::write(fd_, data, size);
      if (n >= 0) return n;
      if (!again(errno)) {
        error_number = errno;
        return -1;
      }
    }
  }
  // Closing the file gives up its lock.
  int close() override { return owned_ ? close_fd(fd_) : 0; }
  std::optional<FileId> identity() const override { return id_; }
  int truncate() override {
    // Opened to append, the next write goes to the new end.
    if (id_.has_value() && ::ftruncate(fd_, 0) != 0) return errno;
    return 0;
  }
  int take_back(std::uint64_t count) override {
    if (!id_.has_value()) return ESPIPE;
    struct stat info;
    if (::fstat(fd_, &info) != 0) return errno;
    if (static_cast<std::uint64_t>(info.st_size) < count) return EINVAL;
    const off_t size = info.st_size - static_cast<off_t>(count);
    if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, size, SEEK_SET) < 0) return errno;
    return 0;
  }

 private:
  int fd_;
  bool owned_;
  std::optional<FileId> id_;
};

int open_retrying(const char* name, int flags) {
  for (;;) {
    int fd = ::open(name, flags, 0666);
    if (fd >= 0 || !again(errno)) return fd;
  }
}

// Opens `name` for writing and locks it against other runs before anything is changed, so that
// two runs never write one page at once; neither waits for the other.
Opened<ByteSink> open_locked(const std::string& name, bool truncate) {
  int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? 0 : O_APPEND));
  if (fd < 0) return {nullptr, errno};
  struct stat info;
  // A device or a pipe is not locked: many may write to it, and it holds nothing to lose.
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return {nullptr, e, e == EWOULDBLOCK};
  }
  if (truncate && regular && ::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return {nullptr, e};
  }
  return {std::make_unique<FdSink>(fd, true), 0};
}

// A run's lock on a regular file, held while the file loses its name, so that no run writing it
// goes on into a file that no name reaches.
struct Held {
  int fd = -1;  // -1 when nothing there can be a page: no file, a link, a device, a pipe
  int error_number = 0;
  bool busy = false;
};

// Locks the file `name`, itself and not what a link points to, without changing it.
Held hold_for_removal(const std::string& name) {
  const int fd =
      open_retrying(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return {-1, e, e == EWOULDBLOCK};
  }
  return {fd};
}

}  // namespace

Opened<ByteSource> PosixFileSystem::open_for_reading(const std::string& name) {
  int fd = open_retrying(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, errno};
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return {nullptr, EISDIR};
  }
  return {std::make_unique<FdSource>(fd), 0};
}

Opened<ByteSink> PosixFileSystem::create(const std::string& name) {
  return open_locked(name, true);
}

Opened<ByteSink> PosixFileSystem::open_for_append(const std::string& name) {
  return open_locked(name, false);
}

Opened<ByteSink> PosixFileSystem::create_new(const std::string& name) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open_retrying(name.c_str(), flags);
  if (fd < 0 && errno == EEXIST) {
    const Held held = hold_for_removal(name);
    if (held.error_number != 0) return {nullptr, held.error_number, held.busy};
    const int removed = ::unlink(name.c_str()) == 0 ? 0 : errno;
    if (held.fd >= 0) ::close(held.fd);
    if (removed != 0) return {nullptr, removed};
    fd = open_retrying(name.c_str(), flags);
  }
  if (fd < 0) return {nullptr, errno};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return {nullptr, e, e == EWOULDBLOCK};
  }
  return {std::make_unique<FdSink>(fd, true), 0};
}

std::optional<FileId> PosixFileSystem::identity(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

std::optional<FileId> PosixFileSystem::pipe_identity(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return pipe_identity_of(info);
}

bool PosixFileSystem::is_folder(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PosixFileSystem::replaceable(const std::string& name) {
  struct stat info;
  return ::lstat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

Renamed PosixFileSystem::rename(const std::string& from, const std::string& to) {
  const Held held = hold_for_removal(to);
  if (held.error_number != 0) return {held.error_number, held.busy};
  const int e = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (held.fd >= 0) ::close(held.fd);
  return {e};
}

int PosixFileSystem::remove(const std::string& name) {
  return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

namespace {

// A standard stream that was closed when the run started: its number is held by the null device,
// but the run still finds it closed.
class ClosedSink final : public ByteSink {
 public:
  std::ptrdiff_t write(const char*, std::size_t, int& error_number) override {
    error_number = EBADF;
    return -1;
  }
  int close() override { return 0; }
  std::optional<FileId> identity() const override { return std::nullopt; }
};

std::unique_ptr<ByteSink> standard_sink(int fd, bool closed) {
  if (closed) return std::make_unique<ClosedSink>();
  return std::make_unique<FdSink>(fd, false);
}

}  // namespace

StandardStreams hold_standard_streams() {
  bool closed[3] = {};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed[fd] = true;
    // The lowest free number is this one: every lower one is open by now.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
  }
  return {closed[STDOUT_FILENO], closed[STDERR_FILENO]};
}

std::unique_ptr<ByteSink> standard_output(const StandardStreams& streams) {
  return standard_sink(STDOUT_FILENO, streams.output_closed);
}

std::unique_ptr<ByteSink> standard_error(const StandardStreams& streams) {
  return standard_sink(STDERR_FILENO, streams.error_closed);
}

void write_out_of_memory_report(const StandardStreams& streams) {
  // Nothing here allocates: there is no memory to be had.
  static constexpr char report[] = "Run-time error 12: Cannot allocate memory\n";
  const int fd = streams.output_closed ? STDERR_FILENO : STDOUT_FILENO;
  if (::write(fd, report, sizeof report - 1) < 0 && fd == STDOUT_FILENO && !streams.error_closed) {
    static_cast<void>(::write(STDERR_FILENO, report, sizeof report - 1));
  }
}

bool output_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

const std::atomic<int>& catch_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  // No SA_RESTART: a read that waits on a pipe returns, and the run stops at its check point.
  struct sigaction stop {};
  stop.sa_handler = note_signal;
  ::sigemptyset(&stop.sa_mask);
  for (const auto& s : stop_signals) {
    struct sigaction before {};
    // A signal ignored when the run started (nohup, a background job) stays ignored.
    if (::sigaction(s.number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(s.number, &stop, nullptr);
  }
  return stop_signal;
}

int join_stop_signals() {
  for (std::size_t i = 0; i < max_threads; ++i) {
    // The slot's thread is set before the slot counts, so the handler never sees a stale one.
    if (thread_used[i].load()) continue;
    threads[i].store(::pthread_self());
    bool free = false;
    if (thread_used[i].compare_exchange_strong(free, true)) return static_cast<int>(i);
  }
  return -1;
}

namespace {
thread_local sigset_t mask_before_holding;
}  // namespace

void hold_stop_signals() {
  sigset_t held;
  ::sigemptyset(&held);
  for (const auto& s : stop_signals)
    ::sigaddset(&held, s.number);
  ::pthread_sigmask(SIG_BLOCK, &held, &mask_before_holding);
}

void release_stop_signals() {
  ::pthread_sigmask(SIG_SETMASK, &mask_before_holding, nullptr);
}

void leave_stop_signals(int slot) {
  if (slot >= 0) thread_used[static_cast<std::size_t>(slot)].store(false);
}

void end_as_interrupted(int stop) {
  int signal_number = 0;
  for (const auto& s : stop_signals) {
    if (static_cast<int>(s.stop) == stop) signal_number = s.number;
  }
  if (signal_number == 0) return;
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &plain, nullptr);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
}

}  // namespace skarvel
