#include "platform/windows/windows_watcher.h"

#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/error_text.h"
#include "live/polling_watcher.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_file_system.h"

namespace skarvel {

bool pause_unless_stopped(std::chrono::milliseconds duration) {
  const DWORD ms = duration == wait_forever ? INFINITE : static_cast<DWORD>(duration.count());
  const HANDLE stop = static_cast<HANDLE>(stop_event());
  if (stop == nullptr) {
    ::Sleep(ms);
    return true;
  }
  return ::WaitForSingleObject(stop, ms) != WAIT_OBJECT_0;
}

namespace {

WatchClock::time_point clock_now() {
  return WatchClock::now();
}

// A name as Windows compares names: its letters in one case.
std::wstring folded(std::wstring name) {
  if (!name.empty()) ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

// The folder that holds `name`, and its name there. A name in a drive's or the disk's top folder
// ("C:\x", "\x") keeps the separator: "C:" alone is the drive's current folder.
std::pair<std::string, std::string> split_name(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash == std::string::npos) return {".", name};
  std::string folder = name.substr(0, slash);
  if (folder.empty() || folder.back() == ':') folder = name.substr(0, slash + 1);
  return {folder, name.substr(slash + 1)};
}

// What a folder's watch tells: a file in it created, removed, renamed, written, grown or cut,
// made anew, or its attributes changed.
constexpr DWORD notify_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES;
constexpr DWORD buffer_bytes = 64 * 1024;
// One wait takes 64 handles at most, and the stop event is one of them.
constexpr std::size_t max_folders = MAXIMUM_WAIT_OBJECTS - 1;

// One watched folder, with a read of its changes always under way.
class Folder {
 public:
  explicit Folder(const std::string& name) : buffer_(new DWORD[buffer_bytes / sizeof(DWORD)]) {
    handle_ =
        ::CreateFileW(wide_name(name).c_str(), FILE_LIST_DIRECTORY,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      error_ = ::GetLastError();
      return;
    }
    overlapped_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    alive_ = overlapped_.hEvent != nullptr && start();
  }
  ~Folder() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      // The read must be over before its buffer goes.
      if (alive_ && ::CancelIoEx(handle_, &overlapped_)) {
        DWORD got = 0;
        ::GetOverlappedResult(handle_, &overlapped_, &got, TRUE);
      }
      ::CloseHandle(handle_);
    }
    if (overlapped_.hEvent != nullptr) ::CloseHandle(overlapped_.hEvent);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool alive() const { return alive_; }
  DWORD error() const { return error_; }
  HANDLE event() const { return overlapped_.hEvent; }

  // Takes what the read that ended found: the watched files it names into `changed`, or, when
  // the changes were too many for the buffer, `overflow`; then starts the next read. A folder
  // whose read fails (it was removed) has every file in `changed`, and is watched no more.
  void collect(std::set<std::string>& changed, bool& overflow) {
    DWORD got = 0;
    if (!::GetOverlappedResult(handle_, &overlapped_, &got, FALSE)) {
      alive_ = false;
      for (const auto& [in_folder, names] : files)
        changed.insert(names.begin(), names.end());
      return;
    }
    if (got == 0) overflow = true;
    const char* at = reinterpret_cast<const char*>(buffer_.get());
    while (got > 0) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
      const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
      if (const auto file = files.find(folded(name)); file != files.end()) {
        changed.insert(file->second.begin(), file->second.end());
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
    if (!start()) {
      alive_ = false;
      for (const auto& [in_folder, names] : files)
        changed.insert(names.begin(), names.end());
    }
  }

  // The watched files of the folder, by their names in it, folded.
  std::unordered_map<std::wstring, std::vector<std::string>> files;

 private:
  bool start() {
    return ::ReadDirectoryChangesW(handle_, buffer_.get(), buffer_bytes, FALSE, notify_filter,
                                   nullptr, &overlapped_, nullptr) != 0;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
  std::unique_ptr<DWORD[]> buffer_;  // the alignment the notifications need
  bool alive_ = false;
  DWORD error_ = 0;
};

class WindowsWatcher final : public Watcher {
 public:
  explicit WindowsWatcher(FileSystem& fs) : beside_(fs) {}
  void watch(const std::vector<std::string>& names) override;
  std::vector<std::string> wait(std::chrono::milliseconds timeout) override;
  std::string polling() const override;

 private:
  std::vector<std::string> names_;
  std::map<std::string, std::unique_ptr<Folder>> folders_;
  bool stale_ = false;  // a folder is watched no more
  // As on Linux: after an overflow, only what differs from the stamps held is reported.
  PolledBesideEvents beside_;
};

void WindowsWatcher::watch(const std::vector<std::string>& names) {
  if (names == names_ && !stale_ && beside_.polled.size() == 0) return;
  names_ = names;
  stale_ = false;
  beside_.all.watch(names);
  std::map<std::string, std::vector<std::pair<std::wstring, std::string>>> wanted;
  for (const std::string& name : names) {
    auto [folder, in_folder] = split_name(name);
    wanted[folder].emplace_back(folded(wide_name(in_folder)), name);
  }
  std::map<std::string, std::unique_ptr<Folder>> folders;
  std::vector<std::string> polled;
  std::string& why = beside_.why;
  why.clear();
  for (auto& [name, files] : wanted) {
    std::unique_ptr<Folder> folder;
    if (folders.size() < max_folders) {
      // A folder watched already keeps its read under way: no change between is lost.
      if (const auto old = folders_.find(name); old != folders_.end() && old->second->alive()) {
        folder = std::move(old->second);
      } else {
        folder = std::make_unique<Folder>(name);
        if (!folder->alive()) {
          if (why.empty()) why = error_text(error_number_of(folder->error()));
          folder.reset();
        }
      }
    } else if (why.empty()) {
      why = "more than " + std::to_string(max_folders) + " folders";
    }
    if (folder == nullptr) {
      for (auto& file : files)
        polled.push_back(file.second);
      continue;
    }
    folder->files.clear();
    for (auto& [in_folder, file] : files)
      folder->files[in_folder].push_back(file);
    folders[name] = std::move(folder);
  }
  folders_ = std::move(folders);
  beside_.polled.watch(polled);
}

std::vector<std::string> WindowsWatcher::wait(std::chrono::milliseconds timeout) {
  const WatchClock::time_point start = WatchClock::now();
  std::set<std::string> changed;
  bool overflow = false;
  for (;;) {
    const WatchClock::time_point now = WatchClock::now();
    beside_.poll_if_due(now, changed);
    if (overflow) {
      beside_.add_all_changed(changed);
      overflow = false;
    }
    if (!changed.empty()) break;
    const std::optional<std::chrono::milliseconds> bound = beside_.pause(start, timeout, now);
    if (!bound.has_value()) break;
    const std::chrono::milliseconds pause = *bound;
    std::vector<HANDLE> handles;
    std::vector<Folder*> watched;
    const HANDLE stop = static_cast<HANDLE>(stop_event());
    if (stop != nullptr) handles.push_back(stop);
    for (auto& [name, folder] : folders_) {
      if (!folder->alive()) continue;
      handles.push_back(folder->event());
      watched.push_back(folder.get());
    }
    const DWORD ms = pause == wait_forever ? INFINITE : static_cast<DWORD>(pause.count());
    if (handles.empty()) {
      if (!pause_unless_stopped(pause)) return {};
      continue;
    }
    const DWORD woke =
        ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
    if (woke == WAIT_TIMEOUT) continue;
    if (woke == WAIT_FAILED || woke >= WAIT_OBJECT_0 + handles.size()) {
      // Nothing to wait on after all: the folders are polled from the next watch() on.
      stale_ = true;
      if (!pause_unless_stopped(pause == wait_forever ? poll_interval : pause)) return {};
      continue;
    }
    if (stop != nullptr && woke == WAIT_OBJECT_0) return {};
    // Every folder whose read has ended, not only the first.
    for (Folder* folder : watched) {
      if (::WaitForSingleObject(folder->event(), 0) != WAIT_OBJECT_0) continue;
      folder->collect(changed, overflow);
      if (!folder->alive()) stale_ = true;
    }
  }
  std::vector<std::string> names(changed.begin(), changed.end());
  beside_.all.restamp(names);
  return names;
}

std::string WindowsWatcher::polling() const {
  return beside_.polling();
}

}  // namespace

std::unique_ptr<Watcher> make_watcher(FileSystem& fs, bool poll) {
  if (poll) return std::make_unique<PollingWatcher>(fs, clock_now, pause_unless_stopped);
  return std::make_unique<WindowsWatcher>(fs);
}

}  // namespace skarvel
