/*
 * An in-memory file system for tests: files and folders live in maps and sets on MemoryFileSystem,
 * and each open hands out a source or sink that refers to the stored string in the map rather than
 * a copy of it. Names are keyed after stripping leading "./", and folder names are further
 * normalized by folder_key. When a FaultPlan is set, it is asked before each open, read, write,
 * close, rename, mkdir, remove and console write, and can make that step fail with its error
 * number. Inode numbers are handed out on first use per key and dropped when a file is replaced
 * afresh or removed, or moved with the file on rename.
 */
#include "memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace skarvel::testing {

namespace {

// A null plan never fails; otherwise the plan's next decides from a label such as "read page.htm".
bool inject(FaultPlan* faults, const std::string& what) {
  return faults != nullptr && faults->next(what);
}

class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string name, const std::string& bytes, std::size_t chunk, FileId id,
               FaultPlan* faults, std::atomic<std::size_t>& bytes_read)
      : name_(std::move(name)),
        bytes_(bytes),
        chunk_(chunk),
        id_(id),
        faults_(faults),
        bytes_read_(bytes_read) {}
  // Each call serves at most chunk_ bytes: with chunk 3 and 10 bytes, reads of 8 return 3, 3, 3,
  // 1, then 0 at the end. Every byte served is added to the counter shared by the file system.
  std::ptrdiff_t read(char* data, std::size_t size, int& error_number) override {
    if (inject(faults_, "read " + name_)) {
      error_number = faults_->error_number;
      return -1;
    }
    std::size_t n = std::min({size, chunk_, bytes_.size() - pos_});
    std::memcpy(data, bytes_.data() + pos_, n);
    pos_ += n;
    bytes_read_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  int close() override { return inject(faults_, "close " + name_) ? faults_->error_number : 0; }
  std::optional<FileId> identity() const override { return id_; }

 private:
  std::string name_;
  const std::string& bytes_;  // live: a file written while read shows what was written
  std::size_t chunk_;
  std::size_t pos_ = 0;
  FileId id_;
  FaultPlan* faults_;
  std::atomic<std::size_t>& bytes_read_;
};

class MemorySink final : public ByteSink {
 public:
  MemorySink(std::string name, std::string& bytes, FileId id, FaultPlan* faults,
             MemoryFileSystem& fs)
      : name_(std::move(name)), bytes_(bytes), id_(id), faults_(faults), fs_(fs) {}
  std::ptrdiff_t write(const char* data, std::size_t size, int& error_number) override {
    if (inject(faults_, "write " + name_)) {
      error_number = faults_->error_number;
      return -1;
    }
    // A limit of 0 means no room check. The count is shared by every sink of this file system, and
    // a write that would pass the limit fails whole: with a limit of 16 and 10 written, a write of
    // 7 gets EFBIG and appends nothing, while one of 6 succeeds.
    if (fs_.write_limit != 0) {
      if (fs_.bytes_written.load() + size > fs_.write_limit) {
        error_number = EFBIG;
        return -1;
      }
      fs_.bytes_written += size;
    }
    bytes_.append(data, size);
    return static_cast<std::ptrdiff_t>(size);
  }
  int close() override { return inject(faults_, "close " + name_) ? faults_->error_number : 0; }
  std::optional<FileId> identity() const override { return id_; }
  int truncate() override {
    bytes_.clear();
    return 0;
  }
  // Drops the last count bytes; asking for more than the file holds gives EINVAL and leaves it as
  // is.
  int take_back(std::uint64_t count) override {
    if (count > bytes_.size()) return EINVAL;
    bytes_.resize(bytes_.size() - static_cast<std::size_t>(count));
    return 0;
  }

 private:
  std::string name_;
  std::string& bytes_;
  FileId id_;
  FaultPlan* faults_;
  MemoryFileSystem& fs_;
};

}  // namespace

// Only leading "./" prefixes go: "././a" becomes "a", "a/./b" stays, and "./" becomes the empty
// key, which open_to_write refuses with ENOENT.
std::string MemoryFileSystem::key(const std::string& name) {
  std::string k = name;
  while (k.rfind("./", 0) == 0)
    k.erase(0, 2);
  return k;
}

// The first request for a key takes next_inode_ and advances it; later requests give the same
// number until the key is erased.
std::uint64_t MemoryFileSystem::inode_of(const std::string& k) {
  auto [it, added] = inodes_.try_emplace(k, next_inode_);
  if (added) ++next_inode_;
  return it->second;
}

Opened<ByteSource> MemoryFileSystem::open_for_reading(const std::string& name) {
  const std::string k = key(name);
  // The fault is asked first, so a planned failure wins even over a missing file or a folder.
  if (inject(faults, "open " + k)) return {nullptr, faults->error_number};
  if (folders.count(k) != 0) return {nullptr, EISDIR};
  auto it = files.find(k);
  if (it == files.end()) return {nullptr, ENOENT};
  return {std::make_unique<MemorySource>(k, it->second, chunk, FileId{1, inode_of(k)}, faults,
                                         bytes_read),
          0};
}

// Truncate keeps the file's inode, so it stays the same file; afresh gives it a new one and clears
// its special mark; append keeps the bytes.
Opened<ByteSink> MemoryFileSystem::open_to_write(const std::string& name, Start start) {
  const std::string k = key(name);
  if (inject(faults, (start == Start::append ? "append " : "create ") + k))
    return {nullptr, faults->error_number};
  if (folders.count(k) != 0) return {nullptr, EISDIR};
  if (k.empty() || parent_missing(k)) return {nullptr, ENOENT};
  if (locked.count(k) != 0) return {nullptr, EWOULDBLOCK, true};
  // A new file under the old name: a source still reading the old one sees it emptied rather
  // than its bytes gone from under it.
  if (start == Start::afresh) {
    inodes_.erase(k);
    special.erase(k);
  }
  // Creates an empty entry when none exists; the sink keeps a reference to this map value, which
  // stays valid while other keys are added or erased.
  std::string& bytes = files[k];
  if (start != Start::append) bytes.clear();
  return {std::make_unique<MemorySink>(k, bytes, FileId{1, inode_of(k)}, faults, *this), 0};
}

Opened<ByteSink> MemoryFileSystem::create(const std::string& name) {
  return open_to_write(name, Start::truncate);
}

Opened<ByteSink> MemoryFileSystem::open_for_append(const std::string& name) {
  return open_to_write(name, Start::append);
}

Opened<ByteSink> MemoryFileSystem::create_new(const std::string& name) {
  return open_to_write(name, Start::afresh);
}

std::optional<FileId> MemoryFileSystem::identity(const std::string& name) {
  const std::string k = key(name);
  // Folders get an identity too; names in irregular get none.
  if ((files.count(k) == 0 && folders.count(k) == 0) || irregular.count(k) != 0) {
    return std::nullopt;
  }
  return FileId{1, inode_of(k)};
}

bool MemoryFileSystem::is_folder(const std::string& name) {
  // A folder's name may end with a slash, as a file's may not.
  return folders.count(folder_key(name)) != 0;
}

bool MemoryFileSystem::replaceable(const std::string& name) {
  return special.count(key(name)) == 0;
}

Renamed MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  const std::string from_key = key(from);
  const std::string to_key = key(to);
  if (inject(faults, "rename " + from_key)) return {faults->error_number};
  if (folders.count(to_key) != 0) return {EISDIR};
  if (files.count(from_key) == 0) return {ENOENT};
  if (locked.count(to_key) != 0) return {EWOULDBLOCK, true};
  // Reached only after the checks, so renaming a missing file to itself still gives ENOENT.
  if (from_key == to_key) return {};
  // The bytes move with their node, so what still refers to them (a sink not yet destroyed)
  // stays valid, and the file keeps its identity under the new name.
  auto node = files.extract(from_key);
  node.key() = to_key;
  files.erase(to_key);
  files.insert(std::move(node));
  special.erase(to_key);
  // inode_of gives the file a number if it had none, so it always arrives under the new name with
  // one, replacing any the target had.
  const std::uint64_t inode = inode_of(from_key);
  inodes_.erase(from_key);
  inodes_[to_key] = inode;
  return {};
}

// Splits on '/' (and '\' on windows), drops "." and empty segments except a leading one that marks
// an absolute path, and folds ".." into the segment before it unless that is also "..":
// "a/./b/../c/" becomes "a/c", and "a/.." becomes ".".
std::string MemoryFileSystem::folder_key(const std::string& name) const {
  std::vector<std::string> segments;
  std::string segment;
  for (const char c : key(name) + "/") {
    if (c != '/' && !(windows && c == '\\')) {
      segment += c;
      continue;
    }
    if (segment == ".." && !segments.empty() && segments.back() != "..") {
      segments.pop_back();
    } else if (segment != "." && (!segment.empty() || segments.empty())) {
      segments.push_back(segment);
    }
    segment.clear();
  }
  std::string k;
  for (const std::string& s : segments)
    k += (k.empty() && &s == &segments.front() ? "" : "/") + s;
  return k.empty() && !segments.empty() ? "/" : k.empty() ? "." : k;
}

bool MemoryFileSystem::parent_missing(const std::string& k) const {
  // Without folders_needed every parent counts as present; a name with no slash, or whose last
  // slash is its first byte, also has none to check.
  if (!folders_needed) return false;
  const std::size_t slash = k.find_last_of(windows ? "/\\" : "/");
  return slash != std::string::npos && slash > 0 &&
         folders.count(folder_key(k.substr(0, slash))) == 0;
}

int MemoryFileSystem::create_folder(const std::string& name) {
  const std::string k = folder_key(name);
  if (inject(faults, "mkdir " + key(name))) return faults->error_number;
  // An existing file or folder under the normalized name gives EEXIST before the parent is
  // checked.
  if (folders.count(k) != 0 || files.count(k) != 0) return EEXIST;
  if (parent_missing(key(name))) return ENOENT;
  folders.insert(k);
  return 0;
}

int MemoryFileSystem::remove(const std::string& name) {
  const std::string k = key(name);
  if (inject(faults, "remove " + k)) return faults->error_number;
  if (folders.count(k) != 0) return EISDIR;
  if (files.erase(k) == 0) return ENOENT;
  // Forgetting the inode makes a later file under this name a different file.
  inodes_.erase(k);
  special.erase(k);
  return 0;
}

std::optional<FileStamp> MemoryFileSystem::stamp(const std::string& name) {
  const std::string k = key(name);
  const auto it = files.find(k);
  if (it == files.end()) return std::nullopt;
  // The bytes' hash fills the stamp, so rewriting a file with other bytes of the same length most
  // likely gives another stamp; folders get none.
  return FileStamp{{1, inode_of(k)},
                   it->second.size(),
                   static_cast<std::int64_t>(std::hash<std::string>{}(it->second)),
                   0};
}

std::ptrdiff_t StringSink::write(const char* data, std::size_t size, int& error_number) {
  // Only a planned fault fails the console; the disk's write limit does not apply here.
  if (inject(faults, "console")) {
    error_number = faults->error_number;
    return -1;
  }
  bytes.append(data, size);
  return static_cast<std::ptrdiff_t>(size);
}

}  // namespace skarvel::testing
