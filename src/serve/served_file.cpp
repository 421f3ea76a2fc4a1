/*
 * Serves files from one folder by resolving a URL's segments to a real path, refusing any path
 * that leaves the folder or passes a name starting with a dot, and then opening it without
 * following links. find() joins the segments, canonicalizes the result and checks it with
 * inside(). It then hands the path to open_real, which checks again against what was actually
 * opened: on Windows by the handle's final name, elsewhere by walking down with openat from the
 * folder's own descriptor. A folder URL falls back to index.htm, then index.html. OpenFile owns
 * the handle and reads at explicit offsets, so readers never share a file position; key_of gives
 * the device and file number a name leads to.
 */
#include "serve/served_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <utility>
#include <vector>

namespace skarvel {

namespace fs = std::filesystem;

namespace {

// Whether the real path `path` lies inside the real path `root`, with no name under it that
// starts with a dot (a link inside the folder may lead to one).
bool inside(const fs::path& root, const fs::path& path) {
  // The root's path elements must be a prefix of the path's elements. With root /srv/site,
  // /srv/sitex fails because "sitex" is not "site", /srv/site/a/.git/x fails on ".git", and
  // /srv/site itself passes.
  auto p = path.begin();
  for (const fs::path& part : root) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  for (; p != path.end(); ++p) {
    // An empty element, such as the one a trailing separator gives, is refused too.
    if (p->native().empty() || p->native()[0] == '.') return false;
  }
  return true;
}

// Building the path may throw on Windows for bytes that are not UTF-8; find() and key_of catch
// this.
fs::path path_of(std::string_view bytes) {
  // The bytes of a URL are UTF-8: Windows' names are then the same letters.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(bytes.data()), bytes.size()));
}

// The last element of the real path, so for a link it is the target's name, returned as UTF-8
// bytes.
std::string name_of(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(reinterpret_cast<const char*>(name.data()), name.size());
}

}  // namespace

#ifdef _WIN32

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// When the buffer is too small, the call returns the size it needs, counting the terminating null;
// on success it returns the length without it. So a result below the buffer size means done.
// Example: a 260-char buffer and a 300-char name give 301; the buffer is resized to 301 and the
// retry returns 300.
std::optional<std::wstring> final_name(HANDLE handle) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return std::nullopt;
    if (size < name.size()) {
      name.resize(size);
      return name;
    }
    name.resize(size);
  }
}

std::int64_t ticks(LARGE_INTEGER time) {
  return time.QuadPart;
}

}  // namespace

// The source is left empty so that only one object ever closes the handle.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), key_(other.key_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    key_ = other.key_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

OpenFile::operator bool() const {
  return handle_ != nullptr;
}

std::optional<OpenFile::Stamp> OpenFile::stamp() const {
  FILE_BASIC_INFO basic;
  LARGE_INTEGER size;
  if (!::GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileSizeEx(handle_, &size)) {
    return std::nullopt;
  }
  return Stamp{static_cast<std::uint64_t>(size.QuadPart), ticks(basic.LastWriteTime),
               ticks(basic.ChangeTime)};
}

std::optional<std::size_t> OpenFile::read_at(std::uint64_t offset, std::span<char> buffer) const {
  std::size_t got = 0;
  while (got < buffer.size()) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD read = 0;
    // ReadFile takes a DWORD count, so each call is capped at 1 GiB. The OVERLAPPED structure
    // carries the 64-bit offset split into its low and high halves.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - got, 1 << 30));
    if (!::ReadFile(handle_, buffer.data() + got, want, &read, &at)) {
      // End of file ends the loop with the short count rather than failing.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return std::nullopt;
    }
    if (read == 0) break;
    got += read;
  }
  return got;
}

std::unique_ptr<ServedFolder> ServedFolder::open(const fs::path& root, std::error_code& error) {
  std::unique_ptr<ServedFolder> folder(new ServedFolder);
  folder->root_ = fs::canonical(root, error);
  if (error) return nullptr;
  // FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be opened; the handle is used only to
  // learn the folder's final name.
  HANDLE handle = ::CreateFileW(folder->root_.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return nullptr;
  }
  std::optional<std::wstring> name = final_name(handle);
  ::CloseHandle(handle);
  if (!name) {
    error = std::make_error_code(std::errc::io_error);
    return nullptr;
  }
  // A trailing backslash would leave an empty last element in the root, which no file's element
  // matches in inside().
  while (!name->empty() && name->back() == L'\\')
    name->pop_back();
  folder->root_final_ = std::move(*name);
  return folder;
}

ServedFolder::~ServedFolder() = default;

FoundFile ServedFolder::open_real(const fs::path& real) const {
  FoundFile found;
  // The name's own reparse point (a link, a junction) is opened, never what it leads to.
  HANDLE handle = ::CreateFileW(real.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // Not found becomes 404; any other failure, such as a denied access or a sharing conflict,
    // becomes 403.
    found.status = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 404 : 403;
    return found;
  }
  OpenFile file;
  file.handle_ = handle;
  found.status = 403;
  BY_HANDLE_FILE_INFORMATION info;
  // Pipes, devices and reparse points are refused; a reparse point shows up here because the open
  // did not follow it.
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return found;
  }
  // A folder on the way may have become a junction since the name was resolved: the file opened
  // must have its own name inside the folder.
  const std::optional<std::wstring> name = final_name(handle);
  if (!name || !inside(fs::path(root_final_), fs::path(*name))) return found;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    found.status = 301;  // a folder: find() decides
    return found;
  }
  // The 64-bit file index is built from its two 32-bit halves.
  file.key_ = FileKey{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  found.status = 200;
  found.file = std::move(file);
  found.name = name_of(real);
  return found;
}

// Unlike open_real, this open follows links, so the key is the key of whatever the name leads to
// now.
std::optional<FileKey> ServedFolder::key_of(std::string_view name) const {
  fs::path path;
  try {
    path = root_ / path_of(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileKey{info.dwVolumeSerialNumber,
                 (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

#else

namespace {

// The combined seconds and nanoseconds fit in 64 bits until about the year 2262.
std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A descriptor closed on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor out; the destructor then closes nothing.
  int release() { return std::exchange(fd_, -1); }
  // Used in the walk down the path, so each intermediate folder is closed once the next one is
  // open.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Any other error, including the one that O_NOFOLLOW gives for a link, becomes 403.
int status_of_failed_open(int error) {
  return error == ENOENT || error == ENOTDIR ? 404 : 403;
}

}  // namespace

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), key_(other.key_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    key_ = other.key_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile::operator bool() const {
  return fd_ >= 0;
}

std::optional<OpenFile::Stamp> OpenFile::stamp() const {
  struct stat info;
  if (::fstat(fd_, &info) != 0) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
               nanoseconds(info.st_ctim)};
}

// pread leaves the descriptor's position untouched. An interrupted call is retried, and a result
// of 0 marks the end of the file.
std::optional<std::size_t> OpenFile::read_at(std::uint64_t offset, std::span<char> buffer) const {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t read =
        ::pread(fd_, buffer.data() + got, buffer.size() - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return got;
}

std::unique_ptr<ServedFolder> ServedFolder::open(const fs::path& root, std::error_code& error) {
  std::unique_ptr<ServedFolder> folder(new ServedFolder);
  folder->root_ = fs::canonical(root, error);
  if (error) return nullptr;
  // O_DIRECTORY makes opening a root that is not a folder fail. This descriptor anchors every
  // later openat.
  folder->fd_ = ::open(folder->root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder->fd_ < 0) {
    error = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  return folder;
}

ServedFolder::~ServedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

FoundFile ServedFolder::open_real(const fs::path& real) const {
  FoundFile found;
  std::vector<std::string> names;
  // The real path is relative to the canonical root. Example: root /srv/site and real
  // /srv/site/docs/a.html give "docs" and "a.html". A real path equal to the root gives ".", which
  // is skipped, leaving no names.
  for (const fs::path& part : real.lexically_relative(root_)) {
    if (!part.empty() && part != ".") names.push_back(part.native());
  }
  if (names.empty()) {
    found.status = 301;  // the folder itself
    return found;
  }
  // From the folder's own descriptor down, each name opened without following a link: one that
  // has become a link since the path was resolved fails to open instead of leading out.
  Descriptor folder(-1);
  int at = fd_;
  // Every name but the last is opened as a folder. `folder` keeps the current one open while it is
  // used as `at`; `at` starts at the descriptor that ServedFolder owns.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int next =
        ::openat(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      found.status = status_of_failed_open(errno);
      return found;
    }
    folder.reset(next);
    at = next;
  }
  // Without waiting: a pipe with no writer would hold the open for good.
  Descriptor file(::openat(at, names.back().c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    found.status = status_of_failed_open(errno);
    return found;
  }
  struct stat info;
  found.status = 403;
  if (::fstat(file.get(), &info) != 0) return found;
  if (S_ISDIR(info.st_mode)) {
    found.status = 301;  // a folder: find() decides
    return found;
  }
  if (!S_ISREG(info.st_mode)) return found;
  found.status = 200;
  // Ownership moves into the OpenFile, so the local Descriptor closes nothing on return.
  found.file.fd_ = file.release();
  found.file.key_ =
      FileKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  found.name = name_of(real);
  return found;
}

// With flags 0, fstatat follows links, and a relative name is taken from the folder's descriptor.
std::optional<FileKey> ServedFolder::key_of(std::string_view name) const {
  struct stat info;
  const std::string path(name);
  // Relative to the folder, as the name reached the system.
  if (path.empty() || ::fstatat(fd_, path.c_str(), &info, 0) != 0) return std::nullopt;
  return FileKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

#endif

FoundFile ServedFolder::find(const TargetPath& target) const {
  fs::path path = root_;
  try {
    for (const std::string& segment : target.segments)
      path /= path_of(segment);
  } catch (const std::exception&) {
    return {};  // no name of this system (bytes that are no UTF-8, on Windows)
  }
  std::error_code ec;
  // canonical fails for a name that does not exist, and the default FoundFile is then 404.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return {};
  if (!inside(root_, real)) return {403, {}, {}};
  FoundFile found = open_real(real);
  if (found.status == 200) {
    // A regular file asked for with a trailing "/" is treated as not there.
    if (target.folder) return {};
    return found;
  }
  if (found.status != 301) return found;
  // A folder's URL ends with "/", so that the relative links of its index page lead where they
  // would on the site.
  if (!target.folder) return {301, {}, {}};
  // The index names are tried in order. An index that resolves outside the folder stops the search
  // with 403, while one that is missing or not a regular file lets the next name be tried.
  for (const char* index : {"index.htm", "index.html"}) {
    const fs::path page = fs::canonical(real / index, ec);
    if (ec) continue;
    if (!inside(root_, page)) return {403, {}, {}};
    found = open_real(page);
    if (found.status == 200) return found;
  }
  return {403, {}, {}};  // no listing of a folder
}

}  // namespace skarvel
