#include "platform/posix/inotify_watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/error_text.h"
#include "live/polling_watcher.h"
#include "platform/posix/posix_file_system.h"

#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace skarvel {

bool pause_unless_stopped(std::chrono::milliseconds duration) {
  return wait_readable(-1, static_cast<int>(duration.count()));
}

namespace {

WatchClock::time_point clock_now() {
  return WatchClock::now();
}

#ifdef __linux__

// The folder that holds `name`, and its name there: "a/b/c" gives "a/b" and "c", "c" gives "."
// and "c", "/c" gives "/" and "c".
std::pair<std::string, std::string> split_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {".", name};
  return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

// What a folder's watch tells: a file in it written and closed, its times or rights changed,
// created, removed or renamed (an editor's save renames a new file over the old one), and the
// folder itself removed or renamed. Plain writes are left out: a page being written would send
// one for every block, and a file is read once it is closed.
constexpr std::uint32_t watch_mask = IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR;

class InotifyWatcher final : public Watcher {
 public:
  InotifyWatcher(FileSystem& fs, int fd) : fd_(fd), beside_(fs) {}
  ~InotifyWatcher() override { ::close(fd_); }
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  void watch(const std::vector<std::string>& names) override;
  std::vector<std::string> wait(std::chrono::milliseconds timeout) override;
  std::string polling() const override;

 private:
  void read_events(std::set<std::string>& changed);

  // The watched files of one watched folder, by their names in it.
  using Folder = std::unordered_map<std::string, std::vector<std::string>>;

  int fd_;
  std::vector<std::string> names_;
  std::unordered_map<int, Folder> folders_;  // by watch descriptor
  // A watched folder went or moved: its watch is made anew at the next watch().
  bool stale_ = false;
  // Every watched file's stamp, as it was when it was last reported: after an overflow of the
  // event queue, only what differs from it is reported, so that a big rebuild's own page writes,
  // which can overflow it, do not start another.
  PolledBesideEvents beside_;
};

void InotifyWatcher::watch(const std::vector<std::string>& names) {
  if (names == names_ && !stale_ && beside_.polled.size() == 0) return;
  names_ = names;
  stale_ = false;
  beside_.all.watch(names);
  // The folders to watch, each with its files: the file's own folder, and the folder where a
  // link leads, whose changes do not reach the link's folder.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> wanted;
  for (const std::string& name : names) {
    auto [folder, in_folder] = split_name(name);
    wanted[folder].emplace_back(std::move(in_folder), name);
    struct stat info;
    if (::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      if (char* target = ::realpath(name.c_str(), nullptr); target != nullptr) {
        auto [target_folder, target_name] = split_name(target);
        wanted[target_folder].emplace_back(std::move(target_name), name);
        std::free(target);
      }
    }
  }
  std::unordered_map<int, Folder> folders;
  std::set<std::string> polled;
  int failure = 0;
  for (auto& [folder, files] : wanted) {
    // Two names of one folder ("." and "./") give one watch.
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), watch_mask);
    if (wd < 0) {
      if (failure == 0) failure = errno;
      for (auto& file : files)
        polled.insert(file.second);
      continue;
    }
    for (auto& [in_folder, name] : files)
      folders[wd][in_folder].push_back(name);
  }
  for (const auto& [wd, folder] : folders_) {
    if (folders.count(wd) == 0) ::inotify_rm_watch(fd_, wd);
  }
  folders_ = std::move(folders);
  beside_.polled.watch(std::vector<std::string>(polled.begin(), polled.end()));
  beside_.why = failure != 0 ? error_text(failure) : "";
}

void InotifyWatcher::read_events(std::set<std::string>& changed) {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    // EAGAIN: every event has been read.
    if (got <= 0) return;
    for (const char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        beside_.add_all_changed(changed);
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        // The folder itself went or moved: every file in it may be gone.
        for (const auto& [in_folder, names] : folder->second)
          changed.insert(names.begin(), names.end());
        stale_ = true;
        if ((event->mask & IN_IGNORED) != 0) folders_.erase(folder);
        continue;
      }
      if (event->len == 0) continue;
      const auto file = folder->second.find(event->name);
      if (file == folder->second.end()) continue;
      changed.insert(file->second.begin(), file->second.end());
      // The name may have become a link, or a link may lead elsewhere now: where each watched
      // name leads is worked out again at the next watch().
      stale_ = true;
    }
  }
}

std::vector<std::string> InotifyWatcher::wait(std::chrono::milliseconds timeout) {
  const WatchClock::time_point start = WatchClock::now();
  std::set<std::string> changed;
  for (;;) {
    const WatchClock::time_point now = WatchClock::now();
    beside_.poll_if_due(now, changed);
    if (!changed.empty()) break;
    const std::optional<std::chrono::milliseconds> pause = beside_.pause(start, timeout, now);
    if (!pause.has_value()) break;
    if (!wait_readable(fd_, static_cast<int>(pause->count()))) return {};
    read_events(changed);
    if (!changed.empty()) break;
  }
  std::vector<std::string> names(changed.begin(), changed.end());
  beside_.all.restamp(names);
  return names;
}

std::string InotifyWatcher::polling() const {
  return beside_.polling();
}

#endif

}  // namespace

std::unique_ptr<Watcher> make_watcher(FileSystem& fs, bool poll) {
  std::string why;
  if (!poll) {
#ifdef __linux__
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0) return std::make_unique<InotifyWatcher>(fs, fd);
    why = "inotify: " + error_text(errno);
#else
    why = "no file events on this system";
#endif
  }
  return std::make_unique<PollingWatcher>(fs, clock_now, pause_unless_stopped, poll_interval, why);
}

}  // namespace skarvel
