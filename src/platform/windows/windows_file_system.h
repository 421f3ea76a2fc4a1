#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_system.h"

namespace skarvel {

// The Windows disk, through the wide-character API. Names go to the system as given, with no
// path handling, converted by wide_name().
class WindowsFileSystem final : public FileSystem {
 public:
  Opened<ByteSource> open_for_reading(const std::string& name) override;
  Opened<ByteSink> create(const std::string& name) override;
  Opened<ByteSink> open_for_append(const std::string& name) override;
  Opened<ByteSink> create_new(const std::string& name) override;
  std::optional<FileId> identity(const std::string& name) override;
  bool is_folder(const std::string& name) override;
  bool replaceable(const std::string& name) override;
  Renamed rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& name) override;
  int create_folder(const std::string& name) override;
  // Through no link: Windows gives a link's own times.
  std::optional<FileStamp> stamp(const std::string& name) override;
  std::optional<std::string> real_path(const std::string& name) override;
  // As wide_name() reads them.
  bool utf8_names() const override { return true; }
  bool windows_names() const override { return true; }
};

// `bytes` as UTF-16: taken as UTF-8 when they are valid UTF-8, in the system's ANSI code page
// otherwise, as older scripts were written.
std::wstring wide_text(std::string_view bytes);

// The UTF-16 name for the bytes of `name` up to a zero byte, as wide_text() reads them.
std::wstring wide_name(std::string_view name);

// The identity of the file behind `handle`, a HANDLE; nothing for anything but a regular file.
std::optional<FileId> identity_of_handle(void* handle);

// `text` as UTF-8 bytes.
std::string utf8_of(std::wstring_view text);

// The bytes of each argument of the command line, read as UTF-16 and turned into UTF-8, the
// program's name first.
std::vector<std::string> command_line_arguments();

// Lets Ctrl-C and Ctrl-Break (and the closing of the console window, a log-off or a shutdown)
// only set the flag returned, which the run tests at its check points, as SIGINT, SIGHUP and
// SIGTERM do on POSIX; Ctrl-C and Ctrl-Break set StopSignal::Interrupt. A read that waits (a pipe,
// the console) is cut short where Windows can cancel it.
const std::atomic<int>& catch_signals();

// Lets Ctrl-C cut short the waiting reads of the calling thread too, as those of the program's
// own, until leave_stop_signals() with the slot returned (-1 when all are taken: a thread without
// one is a thread among the program's).
int join_stop_signals();
void leave_stop_signals(int slot);

// The event (a HANDLE) that a stop event sets, for waits that are to end with it; null before
// catch_signals().
void* stop_event();

// Tells a console window that is closing, or a shutdown, that the run has ended and what it
// took is on the disk; until then the process is kept from being ended.
void release_signals();

}  // namespace skarvel
