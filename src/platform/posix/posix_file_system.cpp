#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

// The stop event: a pipe whose reading end turns readable, for good, at the first stop signal.
// Every wait polls it beside its own descriptor, so that a signal ends the waits of every thread,
// whichever thread the system gave it to, and one that comes just before a wait still ends it.
// It is made at the first wait that has to wait: a run that never waits keeps every descriptor
// its limit allows for its files. The handler reads the writing end after setting the flag, and a
// wait tests the flag after making the event, so one of them always sees the other.
std::atomic<int> stop_event_read{-1};
std::atomic<int> stop_event_write{-1};

void note_signal(int signal_number) {
  const int saved = errno;
  for (const auto& s : stop_signals) {
    if (s.number == signal_number) stop_signal.store(static_cast<int>(s.stop));
  }
  // Never read back; the write end does not block, so a flood of signals cannot hold the handler.
  const char byte = 1;
  if (const int fd = stop_event_write.load(); fd >= 0) static_cast<void>(::write(fd, &byte, 1));
  errno = saved;
}

// The reading end of the stop event, made on the first call; -1 while no descriptor is left for
// it.
int stop_event() {
  if (const int fd = stop_event_read.load(); fd >= 0) return fd;
  static std::mutex making;
  const std::lock_guard<std::mutex> lock(making);
  if (const int fd = stop_event_read.load(); fd >= 0) return fd;
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  for (const int end : ends)
    ::fcntl(end, F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  stop_event_write.store(ends[1]);
  stop_event_read.store(ends[0]);
  return ends[0];
}

// A call cut short by a signal is made again, unless that signal asked the run to stop.
bool again(int error_number) {
  return error_number == EINTR && stop_signal.load() == 0;
}

// Milliseconds from now to `end` on the monotonic clock, at least 0.
int milliseconds_until(const timespec& end) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long left_ns =
      (static_cast<long long>(end.tv_sec) - now.tv_sec) * 1000000000 + (end.tv_nsec - now.tv_nsec);
  if (left_ns <= 0) return 0;
  return static_cast<int>(std::min<long long>((left_ns + 999999) / 1000000, INT_MAX));
}

// How often a wait without the stop event (no descriptor was left for it) tests the flag.
constexpr int flag_poll_ms = 50;

// Waits until `fd` (with -1, nothing) is ready for `events` or `timeout_ms` milliseconds have
// passed (without end, when negative); false when a stop signal came first.
bool wait_unless_stopped(int fd, short events, int timeout_ms) {
  if (stop_signal.load() != 0) return false;
  // Ready already, as a console's pipe mostly is: no wait, and no need for the stop event.
  if (pollfd now{fd, events, 0}; fd >= 0 && ::poll(&now, 1, 0) > 0) return true;
  if (timeout_ms == 0) return stop_signal.load() == 0;
  timespec end{};
  if (timeout_ms >= 0) {
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += timeout_ms / 1000;
    end.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000;
    if (end.tv_nsec >= 1000000000) {
      ++end.tv_sec;
      end.tv_nsec -= 1000000000;
    }
  }
  for (;;) {
    const int event = stop_event();
    if (stop_signal.load() != 0) return false;
    int left = timeout_ms < 0 ? -1 : milliseconds_until(end);
    if (event < 0 && (left < 0 || left > flag_poll_ms)) left = flag_poll_ms;
    // A descriptor of -1 is passed over by poll(). The stop event is set after the flag, which
    // tells either way.
    pollfd watched[] = {{fd, events, 0}, {event, POLLIN, 0}};
    const int ready = ::poll(watched, 2, left);
    // Any failure but a signal's is left to the read or write itself to report.
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    if (ready == 0 && timeout_ms >= 0 && milliseconds_until(end) == 0) break;
  }
  return stop_signal.load() == 0;
}

// Waits until `fd` (a pipe, a FIFO, a terminal) is ready for `events`; false when a signal
// asked the run to stop first.
bool wait_for(int fd, short events) {
  return wait_unless_stopped(fd, events, -1);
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
  // With `cut_at_close`, the file (a regular one, whose old bytes it writes over from its start)
  // ends where the writes ended once it is closed.
  FdSink(int fd, bool owned, bool cut_at_close = false)
      : fd_(fd), owned_(owned), id_(identity_of(fd)), cut_at_close_(cut_at_close) {}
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
  int close() override {
    if (!owned_) return 0;
    int cut = 0;
    if (cut_at_close_ && fd_ >= 0) {
      const off_t end = ::lseek(fd_, 0, SEEK_CUR);
      if (end < 0 || ::ftruncate(fd_, end) != 0) cut = errno;
    }
    const int closed = close_fd(fd_);
    return cut != 0 ? cut : closed;
  }
  std::optional<FileId> identity() const override { return id_; }
  int truncate() override {
    if (!id_.has_value()) return 0;
    // As for a page created: its old bytes are written over from its start, no longer appended
    // to, and go at the close (see open_locked).
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_APPEND) != 0 ||
        ::lseek(fd_, 0, SEEK_SET) < 0) {
      return errno;
    }
    cut_at_close_ = true;
    return 0;
  }
  int take_back(std::uint64_t count) override {
    if (!id_.has_value()) return ESPIPE;
    if (cut_at_close_) {
      // The old bytes past the writes go at the close; so do these.
      const off_t end = ::lseek(fd_, 0, SEEK_CUR);
      if (end < 0) return errno;
      if (static_cast<std::uint64_t>(end) < count) return EINVAL;
      return ::lseek(fd_, end - static_cast<off_t>(count), SEEK_SET) < 0 ? errno : 0;
    }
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
  bool cut_at_close_;
};

int open_retrying(const char* name, int flags) {
  for (;;) {
    int fd = ::open(name, flags, 0666);
    if (fd >= 0 || !again(errno)) return fd;
  }
}

// Makes the reads and writes of `fd`, opened with O_NONBLOCK, wait again; they wait in poll()
// first, where a stop signal ends them. Closes `fd` and returns -1 when it cannot.
int blocking_again(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
  const int e = errno;
  ::close(fd);
  errno = e;
  return -1;
}

// How often a FIFO with no reader is tried again when it is opened for writing.
constexpr int reader_retry_ms = 10;

// Opens `name` for writing without the wait in open() that no stop signal ends: a FIFO with no
// reader yet is tried again until one comes, or until a stop signal (EINTR).
int open_for_writing(const char* name, int flags) {
  for (;;) {
    const int fd = open_retrying(name, flags | O_NONBLOCK);
    if (fd >= 0) return blocking_again(fd);
    // ENXIO also stands for a socket or a device that is not there, which no wait mends.
    struct stat info;
    if (errno != ENXIO || ::stat(name, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
    if (!wait_unless_stopped(-1, 0, reader_retry_ms)) {
      errno = EINTR;
      return -1;
    }
  }
}

// Opens `name` for writing and locks it against other runs before anything is changed, so that
// two runs never write one page at once; neither waits for the other.
Opened<ByteSink> open_locked(const std::string& name, bool truncate) {
  int fd =
      open_for_writing(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? 0 : O_APPEND));
  if (fd < 0) return {nullptr, errno};
  struct stat info;
  // A device or a pipe is not locked: many may write to it, and it holds nothing to lose.
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return {nullptr, e, e == EWOULDBLOCK};
  }
  // A page built again is written over its old bytes and cut where the writes end when it is
  // closed, never emptied first: on ext4, a file emptied and written again is flushed to the disk
  // at its close (its guard for programs that replace a file so), which costs milliseconds a
  // page when a whole site is rebuilt over its pages.
  return {std::make_unique<FdSink>(fd, true, truncate && regular), 0};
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
  // Not the wait in open() for a FIFO's writer, which no stop signal would end: the FIFO opens at
  // once, and the wait is for its writer's first bytes or its leaving, in poll(), which on Linux
  // reports neither before a writer has come.
  int fd = open_retrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {nullptr, errno};
  struct stat info;
  const bool known = ::fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return {nullptr, EISDIR};
  }
  if (known && S_ISFIFO(info.st_mode) && !wait_for(fd, POLLIN)) {
    ::close(fd);
    return {nullptr, EINTR};
  }
  // A regular file never waits, with the flag or without.
  if (!known || !S_ISREG(info.st_mode)) fd = blocking_again(fd);
  if (fd < 0) return {nullptr, errno};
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

int PosixFileSystem::create_folder(const std::string& name) {
  return ::mkdir(name.c_str(), 0777) == 0 ? 0 : errno;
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

std::optional<std::string> PosixFileSystem::real_path(const std::string& name) {
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string path(real);
  std::free(real);
  return path;
}

std::optional<FileStamp> PosixFileSystem::stamp(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  auto nanoseconds = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return FileStamp{
      {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
      static_cast<std::uint64_t>(info.st_size),
      nanoseconds(info.st_mtim),
      nanoseconds(info.st_ctim)};
}

bool wait_readable(int fd, int timeout_ms) {
  return wait_unless_stopped(fd, POLLIN, timeout_ms);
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
