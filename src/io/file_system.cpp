#include "io/file_system.h"

#include <cerrno>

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
