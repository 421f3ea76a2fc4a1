#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace skarvel::testing {

// Makes the Nth file operation (counted from 1 over opens, creates, reads, writes, closes,
// renames and removals of every file, and writes of the console) fail with `error_number`; with
// `persistent`, every one after it fails too. fail_at 0 injects nothing.
struct FaultPlan {
  long fail_at = 0;
  int error_number = 0;
  bool persistent = false;
  long operations = 0;           // counted so far
  long faults = 0;               // injected so far
  std::string first_failed;      // the first failed operation and its file, e.g. "write a.htm"
  std::vector<std::string> log;  // every operation, when `logging`
  bool logging = false;
  std::function<void()> before_each;  // called before every operation, when set

  // Counts the operation `what`; true when it is to fail.
  bool next(const std::string& what) {
    ++operations;
    if (before_each) before_each();
    if (logging) log.push_back(what);
    bool fail = fail_at > 0 && (operations == fail_at || (persistent && operations > fail_at));
    if (fail && faults++ == 0) first_failed = what;
    return fail;
  }
};

// A disk of name -> bytes. Names are compared after dropping leading "./", so that "a.htm" and
// "./a.htm" are one file. Reads deliver at most `chunk` bytes at a time.
class MemoryFileSystem final : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  // Files another run is writing: opening them to write, or renaming onto them, fails.
  std::set<std::string> locked;
  // Names of files that are links, devices or pipes: never replaced, so written in place. A
  // file renamed or created afresh over one is a plain file.
  std::set<std::string> special;
  // Names of devices and FIFOs among `files`: they have no identity and stamp as other files.
  std::set<std::string> irregular;
  std::size_t chunk = 4096;
  FaultPlan* faults = nullptr;
  std::atomic<std::size_t> bytes_read{
      0};  // by every source, so work can be compared with input read
  // The bytes every file together may take, as a disk's room; 0: no bound. A write past it
  // fails with EFBIG.
  std::size_t write_limit = 0;
  std::atomic<std::size_t> bytes_written{0};  // counted only where there is a bound
  bool utf8 = false;                          // names read as UTF-8 letters, as Windows reads them
  bool windows = false;  // backslashes and drives in names, as Windows reads them
  // A file or folder can be made only inside a folder of `folders` (or at the top): otherwise
  // any name can, as if every folder were there.
  bool folders_needed = false;

  bool utf8_names() const override { return utf8; }
  Opened<ByteSource> open_for_reading(const std::string& name) override;
  Opened<ByteSink> create(const std::string& name) override;
  Opened<ByteSink> open_for_append(const std::string& name) override;
  Opened<ByteSink> create_new(const std::string& name) override;
  std::optional<FileId> identity(const std::string& name) override;
  bool is_folder(const std::string& name) override;
  bool replaceable(const std::string& name) override;
  Renamed rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& name) override;
  // With `folders_needed`, a folder's parent must be among `folders`.
  int create_folder(const std::string& name) override;
  bool windows_names() const override { return windows; }
  // A file's identity and size, with a hash of its bytes for its time of writing: any change to
  // the bytes changes the stamp.
  std::optional<FileStamp> stamp(const std::string& name) override;

  static std::string key(const std::string& name);

 private:
  std::uint64_t inode_of(const std::string& key);
  bool parent_missing(const std::string& key) const;
  // A folder's name with "." and "x/.." taken away and no separator at its end, as `folders`
  // holds it.
  std::string folder_key(const std::string& name) const;
  enum class Start { truncate, append, afresh };
  Opened<ByteSink> open_to_write(const std::string& name, Start start);
  std::map<std::string, std::uint64_t> inodes_;
  // Numbers are never given twice, even after a file is removed.
  std::uint64_t next_inode_ = 1;
};

// The console as a string.
class StringSink final : public ByteSink {
 public:
  std::string bytes;
  FaultPlan* faults = nullptr;

  std::ptrdiff_t write(const char* data, std::size_t size, int& error_number) override;
  int close() override { return 0; }
  std::optional<FileId> identity() const override { return std::nullopt; }
};

}  // namespace skarvel::testing
