#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel {

// The encodings a page on the disk is read in. Other encodings a page declares are read as its
// bytes stand (as UTF-8), which is right for their ASCII: the tags, the names and most links.
enum class PageEncoding : std::uint8_t { Utf8, Windows1252, Utf16Le, Utf16Be, Other };

// How many bytes of a page's start tell its declared encoding.
inline constexpr std::size_t encoding_head = 1024;

// The encoding a page declares in its first bytes `head` (up to encoding_head of them), as a
// browser finds it: a byte order mark (its size in `mark`), else a <meta charset> or <meta
// http-equiv="Content-Type" content="...; charset=..."> outside comments; nothing where neither
// tells. A meta that names UTF-16 means UTF-8, as a page that holds it in ASCII must be.
std::optional<PageEncoding> declared_encoding(std::string_view head, std::size_t& mark);

// The name of an encoding, as a label a page gives it.
std::string_view encoding_name(PageEncoding encoding);

// Whether bytes given in pieces of any size are valid UTF-8 so far.
class Utf8Check {
 public:
  void feed(std::string_view bytes);
  // At the end: also no sequence cut short.
  bool valid_at_end() const { return valid_ && needed_ == 0; }
  bool valid() const { return valid_; }

 private:
  bool valid_ = true;
  int needed_ = 0;           // continuation bytes still to come
  std::uint8_t low_ = 0x80;  // the bounds of the next continuation byte
  std::uint8_t high_ = 0xBF;
};

// Turns a page's bytes, in pieces of any size, into UTF-8 (with U+FFFD for what stands for no
// letter); bytes of UTF-8 or of another encoding pass as they are.
class PageDecoder {
 public:
  explicit PageDecoder(PageEncoding encoding) : encoding_(encoding) {}
  // Appends the UTF-8 of `bytes` to `out`.
  void decode(std::string_view bytes, std::string& out);
  // Appends what a page cut short leaves (an odd byte, half a surrogate pair).
  void finish(std::string& out);

 private:
  void put(std::uint32_t code, std::string& out);

  PageEncoding encoding_;
  int odd_ = -1;               // the first byte of a UTF-16 unit whose second has not come
  std::uint32_t pending_ = 0;  // a high surrogate waiting for its low one
};

}  // namespace skarvel
