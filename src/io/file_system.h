#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel {

// What makes two names the same file: the device and the file's number on it.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// For the tables keyed by identity.
struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return static_cast<std::size_t>(id.inode * 0x9E3779B97F4A7C15ULL ^ id.device);
  }
};

// What a poll compares to tell that a file changed: which file the name leads to, its size, and
// when it was last written and last changed, in the system's own units.
struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

// A file opened for reading, delivering bytes in blocks.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `size` bytes; returns how many (0 at the end of the data), or -1 with
  // `error_number` set.
  virtual std::ptrdiff_t read(char* data, std::size_t size, int& error_number) = 0;
  // Returns 0 or the error number of a failed close.
  virtual int close() = 0;
  // As FileSystem::identity().
  virtual std::optional<FileId> identity() const = 0;
  // As FileSystem::pipe_identity().
  virtual std::optional<FileId> pipe_identity() const { return std::nullopt; }
};

// A file opened for writing (or the console), taking bytes in blocks.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Stores up to `size` bytes; returns how many were stored, or -1 with `error_number` set.
  virtual std::ptrdiff_t write(const char* data, std::size_t size, int& error_number) = 0;
  // Returns 0 or the error number of a failed close.
  virtual int close() = 0;
  virtual std::optional<FileId> identity() const = 0;
  // Empties the file where it holds bytes (a regular file), its next write going to its start
  // (a file may instead keep its old bytes until its close, written over and then cut where the
  // writes ended); returns 0 or the error number.
  virtual int truncate() { return 0; }
  // Removes the last `count` bytes stored, where the file can give them back (a regular file);
  // returns 0 or the error number (ESPIPE for a file that cannot).
  virtual int take_back(std::uint64_t count) {
    static_cast<void>(count);
    return ESPIPE;
  }
};

template <typename T>
struct Opened {
  std::unique_ptr<T> file;  // null when the open failed
  int error_number = 0;
  // The file is being written by another process, whose lock on it was found held.
  bool busy = false;
};

// What a rename did: 0 or the error number, and `busy` as for Opened.
struct Renamed {
  int error_number = 0;
  bool busy = false;
};

// Every file the program touches is reached through this, so tests can replace the disk.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opening a folder fails like a missing file.
  virtual Opened<ByteSource> open_for_reading(const std::string& name) = 0;
  // Creates the file, or truncates an existing one. The file is locked against other runs for
  // as long as it is open; when another holds the lock, the open fails at once with `busy` set,
  // and nothing is truncated.
  virtual Opened<ByteSink> create(const std::string& name) = 0;
  // Opens an existing file for writing at its end, with the same lock as create().
  virtual Opened<ByteSink> open_for_append(const std::string& name) = 0;
  // Creates `name` as a new file, with create()'s lock, never opening what is there: a file or a
  // link left under that name loses the name first (so a link's target and a file's other names
  // keep their bytes), unless another run holds it, which fails with `busy` set.
  virtual Opened<ByteSink> create_new(const std::string& name) = 0;
  // The identity of an existing regular file; nothing when there is no file, or when it is a
  // device, a pipe or a folder, which is never the same file as another in the sense of the
  // overwrite guards.
  virtual std::optional<FileId> identity(const std::string& name) = 0;
  // The identity of a pipe or a FIFO; nothing for any other file, and where the system has none.
  virtual std::optional<FileId> pipe_identity(const std::string& name) {
    static_cast<void>(name);
    return std::nullopt;
  }
  // Whether `name` is a folder (a link to one too).
  virtual bool is_folder(const std::string& name) = 0;
  // Whether a rename may put a file in the place of `name`: not when it is a symbolic link
  // (whatever it points to), a device or a pipe, which no file is to replace.
  virtual bool replaceable(const std::string& name) = 0;
  // Gives the file `from` the name `to` in one step, replacing a file of that name, but not one
  // that another run is writing: create()'s lock is taken on it for the rename, and when another
  // holds it, nothing changes and `busy` is set.
  virtual Renamed rename(const std::string& from, const std::string& to) = 0;
  // Removes the file `name`; returns 0 or the error number.
  virtual int remove(const std::string& name) = 0;
  // Creates the folder `name`, whose parent must be there; returns 0 or the error number
  // (EEXIST when the name is taken, by a folder too).
  virtual int create_folder(const std::string& name) = 0;
  // The stamp of the file that `name` leads to (through links), of any kind; nothing when there
  // is none.
  virtual std::optional<FileStamp> stamp(const std::string& name) {
    static_cast<void>(name);
    return std::nullopt;
  }
  // Where `name` really is, every link on the way followed: a name from the top of the disk in
  // the system's own spelling, or none where the system does not tell (then the caller takes
  // the name as it stands).
  virtual std::optional<std::string> real_path(const std::string& name) {
    static_cast<void>(name);
    return std::nullopt;
  }
  // Whether the system reads a name that is valid UTF-8 as UTF-8 letters (and any other in a
  // code page), as Windows does, rather than as bytes: a cut that split a letter would then
  // change how the whole name is read.
  virtual bool utf8_names() const { return false; }
  // Whether names are read as Windows reads them: a backslash separates folders as a slash does,
  // and a name that starts with a drive ("C:") is absolute.
  virtual bool windows_names() const { return false; }
};

// `text` cut to at most `limit` bytes. With `whole_letters`, text that is valid UTF-8 as a whole
// is cut before a letter that the cut would split; other text is cut at `limit` bytes.
std::string_view cut_text(std::string_view text, std::size_t limit, bool whole_letters);

// Whether the name `name`, taken from a folder, names a file inside it by its spelling alone: it
// is not absolute, and no ".." climbs above where it starts.
bool stays_inside(std::string_view name, bool windows_names);

// `folder` and the name `name` inside it, as one name.
std::string name_inside(std::string_view folder, std::string_view name);

// Creates the folders that are missing on the way to the file `file` (the last name before its
// last separator, and each missing one above it); returns 0, or the error number with the folder
// that could not be made in `failed`.
int create_folders_to(FileSystem& fs, std::string_view file, std::string& failed);

struct IoStatus;

// Writes all of `data` to `sink`, the file `name`, going on after short writes. Returns how many
// bytes were stored; a failure stops it and is recorded in `io`.
std::size_t write_fully(ByteSink& sink, std::string_view data, IoStatus& io, std::string_view name);

}  // namespace skarvel
