#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "serve/http_rules.h"

namespace skarvel {

// Which file a name leads to: device and file number (volume serial and file index on Windows).
struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileKey&) const = default;
};

// A regular file of the served folder, opened once and read only through what was opened, so
// that a name swapped between a check and a read leads nowhere else.
class OpenFile {
 public:
  // What a write to the file changes.
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;  // the status change time (the attribute change time on Windows)
    bool operator==(const Stamp&) const = default;
  };

  OpenFile() = default;
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  explicit operator bool() const;
  FileKey key() const { return key_; }
  // The file's stamp now; nothing when the system cannot say.
  std::optional<Stamp> stamp() const;
  // Reads into `buffer` from `offset`: the count read, short at the end of the file; nothing on a
  // failure.
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const;

 private:
  friend class ServedFolder;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  FileKey key_;
};

// What a request's path leads to.
struct FoundFile {
  int status = 404;  // 200, 301 (a folder asked without its "/"), 403 or 404
  OpenFile file;     // for 200
  std::string name;  // for 200: the file's own name (a link's target's), for its type
};

// The served folder. A file is opened by the real path of the name asked for, with no link
// followed on the way: a name that is a link or a folder link when it is opened, or that is
// swapped for one between the resolution and the open, is refused, never followed out of the
// folder; a pipe or a device is opened without waiting and refused. A hard link is a name inside
// the folder like any other: its file is served, wherever else it has names (the folder's owner
// made it).
class ServedFolder {
 public:
  // The folder at `root`; nothing, with `error` set, when it cannot be opened.
  static std::unique_ptr<ServedFolder> open(const std::filesystem::path& root,
                                            std::error_code& error);
  ~ServedFolder();
  ServedFolder(const ServedFolder&) = delete;
  ServedFolder& operator=(const ServedFolder&) = delete;

  // The regular file that `target` names (a folder's index page for a folder's URL), opened; or
  // 301 for a folder asked without its "/", 403 for a name that leads out of the folder or to a
  // name that starts with a dot, for anything but a regular file and for a folder without an
  // index page; 404 for nothing there.
  FoundFile find(const TargetPath& target) const;
  // The file that the name `name`, relative to the folder, leads to now (links followed).
  std::optional<FileKey> key_of(std::string_view name) const;

 private:
  ServedFolder() = default;
  // Opens the real path `real`, which lies inside the folder: 200 for a regular file, 301 for a
  // folder, or the status of the refusal.
  FoundFile open_real(const std::filesystem::path& real) const;

  std::filesystem::path root_;  // its real path
#ifdef _WIN32
  std::wstring root_final_;  // the system's own name of the folder, as it names the files opened
#else
  int fd_ = -1;
#endif
};

}  // namespace skarvel
