#include "platform/windows/windows_console.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_file_system.h"

namespace skarvel {

namespace {

// Palette numbers of the colour sequences 30-37 (and 90-97, plus 8): the console's attribute
// order is blue, green, red, where the sequences' is red, green, blue.
constexpr std::uint16_t palette_of_sgr[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Writes all of `text` to the console; false with `error_number` set when it cannot.
bool write_console(HANDLE handle, std::wstring_view text, int& error_number) {
  while (!text.empty()) {
    // Older consoles take no more than some 64 KB in one call.
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
    DWORD done = 0;
    if (!::WriteConsoleW(handle, text.data(), size, &done, nullptr) || done == 0) {
      error_number = error_number_of(::GetLastError());
      return false;
    }
    text.remove_prefix(done);
  }
  return true;
}

// The standard handle `which`, or null when the process has none: missing, or a number that is
// no handle of the process, which a file opened later could be given.
HANDLE standard_handle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  ::SetLastError(NO_ERROR);
  if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return nullptr;
  return handle;
}

class ConsoleSink final : public ByteSink {
 public:
  ConsoleSink(HANDLE handle, bool colors_by_attribute, std::uint16_t original)
      : handle_(handle),
        on_console_(handle != nullptr && is_console(handle)),
        by_attribute_(colors_by_attribute),
        original_(original),
        current_(original),
        id_(handle != nullptr ? identity_of_handle(handle) : std::nullopt) {}

  std::ptrdiff_t write(const char* data, std::size_t size, int& error_number) override {
    // What a closed descriptor's writes give on POSIX.
    if (handle_ == nullptr) {
      error_number = EBADF;
      return -1;
    }
    const std::string_view bytes(data, size);
    if (!on_console_) {
      const std::string text = with_crlf(bytes);
      std::string_view rest = text;
      while (!rest.empty()) {
        DWORD done = 0;
        if (!::WriteFile(handle_, rest.data(), static_cast<DWORD>(rest.size()), &done, nullptr)) {
          error_number = error_number_of(::GetLastError());
          return -1;
        }
        rest.remove_prefix(done);
      }
      return static_cast<std::ptrdiff_t>(size);
    }
    bool ok = true;
    if (by_attribute_) {
      split_colors(
          bytes, [&](std::string_view text) { ok = ok && show(text, error_number); },
          [&](int sgr) {
            current_ = attribute_for(sgr, current_, original_);
            ::SetConsoleTextAttribute(handle_, current_);
          });
    } else {
      ok = show(bytes, error_number);
    }
    return ok ? static_cast<std::ptrdiff_t>(size) : -1;
  }
  // Standard output and standard error stay open to the process's end.
  int close() override { return 0; }
  std::optional<FileId> identity() const override { return id_; }

  static bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
  }

 private:
  // Each line is read on its own as UTF-8, or in the ANSI code page when it is not valid UTF-8,
  // as names are.
  bool show(std::string_view text, int& error_number) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      if (!write_console(handle_, wide_text(line), error_number)) return false;
      if (end == std::string_view::npos) break;
      if (!write_console(handle_, L"\r\n", error_number)) return false;
      text.remove_prefix(end + 1);
    }
    return true;
  }

  HANDLE handle_;
  bool on_console_;
  bool by_attribute_;
  std::uint16_t original_;
  std::uint16_t current_;
  std::optional<FileId> id_;
};

}  // namespace

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void split_colors(std::string_view bytes, const std::function<void(std::string_view)>& text,
                  const std::function<void(int)>& color) {
  std::size_t start = 0;
  for (std::size_t at = bytes.find('\x1b'); at != std::string_view::npos;
       at = bytes.find('\x1b', at + 1)) {
    // "\x1b[", digits, "m": anything else is text.
    std::size_t end = at + 2;
    int number = 0;
    while (end < bytes.size() && end - at < 6 && bytes[end] >= '0' && bytes[end] <= '9')
      number = number * 10 + (bytes[end++] - '0');
    if (at + 1 >= bytes.size() || bytes[at + 1] != '[' || end == at + 2 || end >= bytes.size() ||
        bytes[end] != 'm') {
      continue;
    }
    if (at > start) text(bytes.substr(start, at - start));
    color(number);
    start = end + 1;
    at = end;
  }
  if (start < bytes.size()) text(bytes.substr(start));
}

std::uint16_t attribute_for(int sgr, std::uint16_t current, std::uint16_t original) {
  std::uint16_t foreground;
  if (sgr >= 30 && sgr <= 37) {
    foreground = palette_of_sgr[sgr - 30];
  } else if (sgr >= 90 && sgr <= 97) {
    foreground = static_cast<std::uint16_t>(palette_of_sgr[sgr - 90] | FOREGROUND_INTENSITY);
  } else if (sgr == 39) {
    foreground = original & 0x0F;
  } else if (sgr == 0) {
    return original;
  } else {
    return current;
  }
  return static_cast<std::uint16_t>((current & ~0x0F) | foreground);
}

WindowsConsole::WindowsConsole()
    : output_(standard_handle(STD_OUTPUT_HANDLE)), error_(standard_handle(STD_ERROR_HANDLE)) {
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  on_console_ =
      ::GetConsoleMode(output_, &mode) != 0 && ::GetConsoleScreenBufferInfo(output_, &info);
  if (!on_console_) return;
  mode_ = mode;
  attributes_ = info.wAttributes;
  virtual_terminal_ = ::SetConsoleMode(output_, mode | ENABLE_PROCESSED_OUTPUT |
                                                    ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

WindowsConsole::~WindowsConsole() {
  if (!on_console_) return;
  ::SetConsoleTextAttribute(output_, attributes_);
  ::SetConsoleMode(output_, mode_);
}

std::unique_ptr<ByteSink> console_sink(void* handle, bool colors_by_attribute,
                                       std::uint16_t original) {
  return std::make_unique<ConsoleSink>(handle, colors_by_attribute, original);
}

std::unique_ptr<ByteSink> WindowsConsole::standard_output() {
  return console_sink(output_, on_console_ && !virtual_terminal_, attributes_);
}

std::unique_ptr<ByteSink> WindowsConsole::standard_error() {
  // No colour is written there.
  return console_sink(error_, false, 0);
}

void write_out_of_memory_report() {
  static constexpr char report[] = "Run-time error 12: Cannot allocate memory\r\n";
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    DWORD done = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        ::WriteFile(handle, report, sizeof report - 1, &done, nullptr)) {
      return;
    }
  }
}

}  // namespace skarvel
