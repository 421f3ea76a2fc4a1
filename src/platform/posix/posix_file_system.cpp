#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace skarvel {

namespace {

std::optional<FileId> identity_of(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd), id_(identity_of(fd)) {}
  ~FdSource() override { close(); }
  std::ptrdiff_t read(char* data, std::size_t size, int& error_number) override {
    for (;;) {
      ssize_t n = ::read(fd_, data, size);
      if (n >= 0) return n;
      if (errno != EINTR) {
        error_number = errno;
        return -1;
      }
    }
  }
  int close() override {
    if (fd_ < 0) return 0;
    int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return result;
  }
  std::optional<FileId> identity() const override { return id_; }

 private:
  int fd_;
  std::optional<FileId> id_;
};

class FdSink final : public ByteSink {
 public:
  FdSink(int fd, bool owned) : fd_(fd), owned_(owned), id_(identity_of(fd)) {}
  ~FdSink() override { close(); }
  std::ptrdiff_t write(const char* data, std::size_t size, int& error_number) override {
    for (;;) {
      ssize_t n = ::write(fd_, data, size);
      if (n >= 0) return n;
      if (errno != EINTR) {
        error_number = errno;
        return -1;
      }
    }
  }
  int close() override {
    if (fd_ < 0 || !owned_) return 0;
    int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return result;
  }
  std::optional<FileId> identity() const override { return id_; }

 private:
  int fd_;
  bool owned_;
  std::optional<FileId> id_;
};

bool set_and_not(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && (value == nullptr || std::strcmp(v, value) != 0);
}

}  // namespace

Opened<ByteSource> PosixFileSystem::open_for_reading(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, errno};
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return {nullptr, EISDIR};
  }
  return {std::make_unique<FdSource>(fd), 0};
}

Opened<ByteSink> PosixFileSystem::create(const std::string& name) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {nullptr, errno};
  return {std::make_unique<FdSink>(fd, true), 0};
}

std::optional<FileId> PosixFileSystem::identity(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::unique_ptr<ByteSink> standard_output() {
  return std::make_unique<FdSink>(STDOUT_FILENO, false);
}

bool color_wanted() {
  if (set_and_not("NO_COLOR", nullptr)) return false;
  if (set_and_not("FORCE_COLOR", "0") || set_and_not("CLICOLOR_FORCE", "0")) return true;
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace skarvel
