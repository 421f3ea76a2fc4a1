#include "io/file_system.h"

#include <cerrno>
#include <string>
#include <vector>

#include "io/io_status.h"

namespace skarvel {

namespace {

// Valid UTF-8 by RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string_view cut_text(std::string_view text, std::size_t limit, bool whole_letters) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  // In valid UTF-8 a byte 10xxxxxx never starts a letter.
  if (whole_letters && is_utf8(text)) {
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
  }
  return text.substr(0, cut);
}

namespace {

bool is_separator(char c, bool windows_names) {
  return c == '/' || (windows_names && c == '\\');
}

}  // namespace

bool stays_inside(std::string_view name, bool windows_names) {
  if (name.empty() || is_separator(name[0], windows_names)) return false;
  if (windows_names && name.size() >= 2 && name[1] == ':') return false;
  std::size_t depth = 0;
  for (std::size_t from = 0; from <= name.size();) {
    std::size_t end = from;
    while (end < name.size() && !is_separator(name[end], windows_names))
      ++end;
    const std::string_view segment = name.substr(from, end - from);
    if (segment == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    from = end + 1;
  }
  return true;
}

std::string name_inside(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

int create_folders_to(FileSystem& fs, std::string_view file, std::string& failed) {
  const bool windows = fs.windows_names();
  // The folders to make, from the file's own up to the first one that is there.
  std::vector<std::string> missing;
  for (std::size_t end = file.size(); end > 0;) {
    --end;
    while (end > 0 && !is_separator(file[end], windows))
      --end;
    // The top of the disk ("/", "C:/") is there.
    std::size_t last = end;
    while (last > 0 && is_separator(file[last - 1], windows))
      --last;
    if (last == 0) break;
    const std::string folder(file.substr(0, last));
    const std::size_t start = folder.find_last_of(windows ? "/\\" : "/") + 1;
    const std::string_view segment = std::string_view(folder).substr(start);
    if (windows && start == 0 && segment.size() == 2 && segment[1] == ':') break;
    // "." and ".." are there once the folder they start from is.
    if (segment != "." && segment != "..") {
      if (fs.is_folder(folder)) break;
      missing.push_back(folder);
    }
    end = last;
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    const int e = fs.create_folder(*folder);
    // Another run may have made it meanwhile.
    if (e != 0 && !(e == EEXIST && fs.is_folder(*folder))) {
      failed = *folder;
      return e;
    }
  }
  return 0;
}

std::size_t write_fully(ByteSink& sink, std::string_view data, IoStatus& io,
                        std::string_view name) {
  std::size_t done = 0;
  while (done < data.size()) {
    int error_number = 0;
    std::ptrdiff_t n = sink.write(data.data() + done, data.size() - done, error_number);
    if (n <= 0) {
      // A sink that stores nothing without naming an error is treated as an I/O error.
      io.record(n < 0 && error_number != 0 ? error_number : EIO, "writing", name);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace skarvel
