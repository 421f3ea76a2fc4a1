#include "platform/windows/windows_file_system.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>

#include "io/io_status.h"
#include "platform/windows/windows_errors.h"

namespace skarvel {

namespace {

// The signal that asked the run to stop, or 0; set by the console's handler thread, read at
// check points.
std::atomic<int> stop_signal{0};
// The threads whose reads Ctrl-C cuts short: the program's own in slot 0, and those that build
// scripts beside it. Each slot's flag is true while its thread is in a read that may wait (a
// pipe, the console).
struct WaitingThread {
  std::atomic<HANDLE> thread{nullptr};
  std::atomic<bool> waiting{false};
};
constexpr int thread_slots = 130;
WaitingThread threads[thread_slots];
thread_local int own_slot = 0;
HANDLE run_ended = nullptr;
HANDLE stopped = nullptr;  // set with stop_signal, for the waits of the watch loop

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The byte another run's lock is taken on: far past any page's end, so that the lock keeps a
// second run out without keeping anyone from reading the page (Windows' locks are mandatory).
constexpr DWORD lock_offset_low = 0xFFFFFFFE;
constexpr DWORD lock_offset_high = 0x7FFFFFFF;

// What a failed open of `name` reports: a folder as the folder it is (EISDIR, as POSIX says for
// a folder opened to write, and as "not found" counts it for reading), anything else mapped.
int open_failure(DWORD code, const std::wstring& name) {
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return EISDIR;
    }
  }
  return error_number_of(code);
}

// Takes a run's lock on the file behind `handle` without waiting; false with the reason in
// GetLastError().
bool take_lock(HANDLE handle) {
  OVERLAPPED at{};
  at.Offset = lock_offset_low;
  at.OffsetHigh = lock_offset_high;
  return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
         0;
}

void give_up_lock(HANDLE handle) {
  OVERLAPPED at{};
  at.Offset = lock_offset_low;
  at.OffsetHigh = lock_offset_high;
  ::UnlockFileEx(handle, 0, 1, 0, &at);
}

std::optional<FileId> identity_of(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

DWORD block(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
}

int close_handle(HANDLE& handle) {
  if (handle == INVALID_HANDLE_VALUE) return 0;
  const int result = ::CloseHandle(handle) ? 0 : error_number_of(::GetLastError());
  handle = INVALID_HANDLE_VALUE;
  return result;
}

class HandleSource final : public ByteSource {
 public:
  explicit HandleSource(HANDLE handle)
      : handle_(handle),
        id_(identity_of(handle)),
        waits_(::GetFileType(handle) != FILE_TYPE_DISK) {}
  ~HandleSource() override { close(); }
  std::ptrdiff_t read(char* data, std::size_t size, int& error_number) override {
    if (waits_) {
      // The handler of Ctrl-C cancels the read only while this is set; the flag is tested after
      // setting it, so a Ctrl-C that comes in between is seen one way or the other.
      std::atomic<bool>& waiting = threads[own_slot].waiting;
      waiting.store(true);
      if (stop_signal.load() != 0) {
        waiting.store(false);
        error_number = EINTR;
        return -1;
      }
    }
    DWORD got = 0;
    const BOOL ok = ::ReadFile(handle_, data, block(size), &got, nullptr);
    // A read that Ctrl-C cancelled fails with ERROR_OPERATION_ABORTED, which stands for EINTR.
    const DWORD code = ok ? 0 : ::GetLastError();
    if (waits_) threads[own_slot].waiting.store(false);
    if (ok) return got;
    // A pipe whose writer has gone has reached the end of its data.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    error_number = error_number_of(code);
    return -1;
  }
  int close() override { return close_handle(handle_); }
  std::optional<FileId> identity() const override { return id_; }

 private:
  HANDLE handle_;
  std::optional<FileId> id_;
  bool waits_;
};

class HandleSink final : public ByteSink {
 public:
  HandleSink(HANDLE handle, bool locked)
      : handle_(handle), locked_(locked), id_(identity_of(handle)) {}
  ~HandleSink() override { close(); }
  std::ptrdiff_t write(const char* data, std::size_t size, int& error_number) override {
    DWORD done = 0;
    if (!::WriteFile(handle_, data, block(size), &done, nullptr)) {
      error_number = error_number_of(::GetLastError());
      return -1;
    }
    return done;
  }
  int close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    // Given up at once, so that a run that starts as this one ends finds the page free.
    if (locked_) give_up_lock(handle_);
    return close_handle(handle_);
  }
  std::optional<FileId> identity() const override { return id_; }
  int truncate() override {
    if (id_.has_value() && (!::SetFilePointerEx(handle_, LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
                            !::SetEndOfFile(handle_))) {
      return error_number_of(::GetLastError());
    }
    return 0;
  }
  int take_back(std::uint64_t count) override {
    if (!id_.has_value()) return ESPIPE;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_, &size)) return error_number_of(::GetLastError());
    if (static_cast<std::uint64_t>(size.QuadPart) < count) return EINVAL;
    size.QuadPart -= static_cast<LONGLONG>(count);
    if (!::SetFilePointerEx(handle_, size, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) {
      return error_number_of(::GetLastError());
    }
    return 0;
  }

 private:
  HANDLE handle_;
  bool locked_;
  std::optional<FileId> id_;
};

// The sink of `handle`, just opened for writing, locked against other runs before anything is
// changed, so that two runs never write one page at once; neither waits for the other. A device
// (NUL, CON) is not locked: many may write to it, and it holds nothing to lose.
Opened<ByteSink> locked_sink(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {std::make_unique<HandleSink>(handle, false)};
  if (!take_lock(handle)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    return {nullptr, error_number_of(code), code == ERROR_LOCK_VIOLATION};
  }
  return {std::make_unique<HandleSink>(handle, true)};
}

// Opens `name` for writing, locked.
Opened<ByteSink> open_locked(const std::string& name, bool truncate) {
  const std::wstring wide = wide_name(name);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, open_failure(::GetLastError(), wide)};
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  Opened<ByteSink> opened = locked_sink(handle);
  if (opened.file == nullptr || !disk) return opened;
  // A new handle stands at the file's start: truncating there empties it.
  const bool placed = truncate
                          ? ::SetEndOfFile(handle) != 0
                          : ::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END) != 0;
  if (!placed) return {nullptr, error_number_of(::GetLastError())};
  return opened;
}

BOOL WINAPI on_console_event(DWORD event) {
  int signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal_number = static_cast<int>(StopSignal::Interrupt);
      break;
    case CTRL_CLOSE_EVENT:
      // A console window that closes is what a terminal that hangs up is on POSIX.
      signal_number = static_cast<int>(StopSignal::Hangup);
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal_number = static_cast<int>(StopSignal::Terminate);
      break;
    default:
      return FALSE;
  }
  stop_signal.store(signal_number);
  if (stopped != nullptr) ::SetEvent(stopped);
  // A read that waits is cancelled, again until it has returned: the first try may come just
  // before the read has begun.
  for (int tries = 0; tries < 200; ++tries) {
    bool any = false;
    for (WaitingThread& slot : threads) {
      if (!slot.waiting.load()) continue;
      any = true;
      if (const HANDLE thread = slot.thread.load(); thread != nullptr)
        ::CancelSynchronousIo(thread);
    }
    if (!any) break;
    ::Sleep(10);
  }
  // Windows ends the process once this returns from any of these, so the run is given the time
  // Windows allows it to write out its pages and restore the console.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::WaitForSingleObject(run_ended, 4000);
  return TRUE;
}

}  // namespace

std::wstring wide_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  UINT code_page = CP_UTF8;
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length == 0) {
    code_page = CP_ACP;
    length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

std::wstring wide_name(std::string_view name) {
  // The system's narrow calls end a name at its first zero byte; so do these.
  return wide_text(name.substr(0, name.find('\0')));
}

std::optional<FileId> identity_of_handle(void* handle) {
  return identity_of(handle);
}

std::string utf8_of(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::vector<std::string> command_line_arguments() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (words == nullptr) return arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(utf8_of(words[i]));
  ::LocalFree(words);
  return arguments;
}

Opened<ByteSource> WindowsFileSystem::open_for_reading(const std::string& name) {
  const std::wstring wide = wide_name(name);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, open_failure(::GetLastError(), wide)};
  return {std::make_unique<HandleSource>(handle)};
}

Opened<ByteSink> WindowsFileSystem::create(const std::string& name) {
  return open_locked(name, true);
}

Opened<ByteSink> WindowsFileSystem::open_for_append(const std::string& name) {
  return open_locked(name, false);
}

Opened<ByteSink> WindowsFileSystem::create_new(const std::string& name) {
  const std::wstring wide = wide_name(name);
  // The name itself, never what a link there points to.
  auto create = [&]() {
    return ::CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE handle = create();
  if (handle == INVALID_HANDLE_VALUE && error_number_of(::GetLastError()) == EEXIST) {
    // What is there is held by a run's lock while it loses its name, which happens once the last
    // handle on it is closed.
    HANDLE held = ::CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool locked = false;
    if (held != INVALID_HANDLE_VALUE && ::GetFileType(held) == FILE_TYPE_DISK) {
      locked = take_lock(held);
      if (!locked && ::GetLastError() == ERROR_LOCK_VIOLATION) {
        ::CloseHandle(held);
        return {nullptr, error_number_of(ERROR_LOCK_VIOLATION), true};
      }
    }
    const DWORD code = ::DeleteFileW(wide.c_str()) ? 0 : ::GetLastError();
    if (locked) give_up_lock(held);
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    if (code != 0) return {nullptr, open_failure(code, wide)};
    handle = create();
  }
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, open_failure(::GetLastError(), wide)};
  return locked_sink(handle);
}

std::optional<FileId> WindowsFileSystem::identity(const std::string& name) {
  // Backup semantics let a folder open too, which then has no identity.
  HANDLE handle = ::CreateFileW(wide_name(name).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileId> id = identity_of(handle);
  ::CloseHandle(handle);
  return id;
}

bool WindowsFileSystem::is_folder(const std::string& name) {
  const DWORD attributes = ::GetFileAttributesW(wide_name(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool WindowsFileSystem::replaceable(const std::string& name) {
  // The name itself: a link (any reparse point) is not followed.
  HANDLE handle = ::CreateFileW(wide_name(name).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION info;
  const bool plain = ::GetFileType(handle) == FILE_TYPE_DISK &&
                     ::GetFileInformationByHandle(handle, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  ::CloseHandle(handle);
  return plain;
}

Renamed WindowsFileSystem::rename(const std::string& from, const std::string& to) {
  const std::wstring target = wide_name(to);
  // Windows replaces no file that is open, so the lock of a run writing `to` is tested and given
  // up again, rather than held through the move as on POSIX.
  HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held != INVALID_HANDLE_VALUE) {
    const bool disk = ::GetFileType(held) == FILE_TYPE_DISK;
    if (disk && !take_lock(held)) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(held);
      return {error_number_of(code), code == ERROR_LOCK_VIOLATION};
    }
    if (disk) give_up_lock(held);
    ::CloseHandle(held);
  }
  // Replaces `to`, as rename() does on POSIX.
  if (!::MoveFileExW(wide_name(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return {error_number_of(::GetLastError())};
  }
  return {};
}

int WindowsFileSystem::remove(const std::string& name) {
  return ::DeleteFileW(wide_name(name).c_str()) ? 0 : error_number_of(::GetLastError());
}

int WindowsFileSystem::create_folder(const std::string& name) {
  return ::CreateDirectoryW(wide_name(name).c_str(), nullptr) ? 0
                                                              : error_number_of(::GetLastError());
}

const std::atomic<int>& catch_signals() {
  HANDLE program_thread = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                    &program_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  threads[0].thread.store(program_thread);
  run_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  return stop_signal;
}

int join_stop_signals() {
  HANDLE thread = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                         &thread, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  for (int slot = 1; slot < thread_slots; ++slot) {
    HANDLE none = nullptr;
    if (threads[slot].thread.compare_exchange_strong(none, thread)) {
      own_slot = slot;
      return slot;
    }
  }
  ::CloseHandle(thread);
  return -1;
}

void leave_stop_signals(int slot) {
  if (slot <= 0) return;
  own_slot = 0;
  const HANDLE thread = threads[slot].thread.exchange(nullptr);
  if (thread != nullptr) ::CloseHandle(thread);
}

void* stop_event() {
  return stopped;
}

std::optional<std::string> WindowsFileSystem::real_path(const std::string& name) {
  // Opened through every link, for the name the system gives the file it reached.
  HANDLE handle = ::CreateFileW(wide_name(name).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring path(MAX_PATH, L'\0');
  DWORD size = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (size >= path.size()) {
    path.resize(size);
    size = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(handle);
  if (size == 0 || size >= path.size()) return std::nullopt;
  path.resize(size);
  return utf8_of(path);
}

std::optional<FileStamp> WindowsFileSystem::stamp(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide_name(name).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  auto number = [](DWORD high, DWORD low) {
    return static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
  };
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(number(data.nFileSizeHigh, data.nFileSizeLow));
  stamp.modified = number(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  // A file made anew under the old name has a time of its own: a save by rename is seen even
  // where the write time came along.
  stamp.changed = number(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
  return stamp;
}

void release_signals() {
  if (run_ended != nullptr) ::SetEvent(run_ended);
}

}  // namespace skarvel
