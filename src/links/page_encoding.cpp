/*
 * Finds and applies a page's character encoding. declared_encoding first looks for a byte order
 * mark, then prescans the first encoding_head bytes for a meta tag that names a charset, stepping
 * over comments and other tags so that their contents are not read as a meta. encoding_name gives
 * each result a label; Utf8Check reports whether bytes fed in any number of pieces are well-formed
 * UTF-8; PageDecoder turns windows-1252 or UTF-16 bytes into UTF-8, keeping a half-read code unit
 * and a pending high surrogate between calls until finish flushes them, and passes UTF-8 and Other
 * through unchanged.
 */
#include "links/page_encoding.h"

namespace skarvel {

namespace {

constexpr bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
}
// ASCII only: setting bit 0x20 turns 'A' (0x41) into 'a' (0x61); every other byte is returned
// unchanged.
constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}
constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Needs at <= text.size(), or the unsigned subtraction wraps; each caller passes a position inside
// the text.
bool starts_in_any_case(std::string_view text, std::size_t at, std::string_view lower_case) {
  if (text.size() - at < lower_case.size()) return false;
  for (std::size_t i = 0; i < lower_case.size(); ++i) {
    if (lower(text[at + i]) != lower_case[i]) return false;
  }
  return true;
}

// The letters that windows-1252 puts at 0x80 to 0x9F; 0 where the byte is the control itself.
constexpr std::uint16_t windows_1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The encoding of a label, as the HTML standard's list of labels has it; Other for one it does
// not read. Only those a page's meta may name that matter here are listed.
std::optional<PageEncoding> encoding_of_label(std::string_view label) {
  // Leading and trailing HTML whitespace is trimmed and the rest lowered before comparing; an
  // empty label gives nothing, while an unlisted one gives Other.
  while (!label.empty() && is_space(label.front()))
    label.remove_prefix(1);
  while (!label.empty() && is_space(label.back()))
    label.remove_suffix(1);
  if (label.empty()) return std::nullopt;
  std::string name;
  for (const char c : label)
    name += lower(c);
  static constexpr std::string_view utf8[] = {
      "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8",
      // UTF-16 in a meta read in ASCII
      "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le",
      "unicodefffe", "utf-16be"};
  static constexpr std::string_view windows_1252[] = {
      "ansi_x3.4-1968", "ascii",      "cp1252",          "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1", "iso-ir-100",      "iso8859-1", "iso88591",
      "iso_8859-1",     "l1",         "iso_8859-1:1987", "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252",   "x-user-defined"};
  for (const std::string_view known : utf8) {
    if (name == known) return PageEncoding::Utf8;
  }
  for (const std::string_view known : windows_1252) {
    if (name == known) return PageEncoding::Windows1252;
  }
  return PageEncoding::Other;
}

// The charset a meta's content names ("text/html; charset=latin1"), or nothing.
std::optional<std::string_view> charset_in_content(std::string_view content) {
  // Each 'c' or 'C' is tried as the start of "charset". Example: "text/html; charset=latin1" gives
  // "latin1"; a quoted value is returned without its quotes, and a quote never closed gives
  // nothing.
  for (std::size_t at = 0; (at = content.find_first_of("cC", at)) != std::string_view::npos;) {
    if (!starts_in_any_case(content, at, "charset")) {
      ++at;
      continue;
    }
    // Skips the seven letters of "charset".
    std::size_t i = at + 7;
    while (i < content.size() && is_space(content[i]))
      ++i;
    if (i == content.size() || content[i] != '=') {
      // Not followed by '=': the search resumes after the word, so it always moves forward and
      // stops at the end.
      at = i;
      continue;
    }
    ++i;
    while (i < content.size() && is_space(content[i]))
      ++i;
    if (i == content.size()) return std::nullopt;
    if (content[i] == '"' || content[i] == '\'') {
      const std::size_t end = content.find(content[i], i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return content.substr(i + 1, end - i - 1);
    }
    // An unquoted value ends at whitespace, at ';' or at the end of the content.
    std::size_t end = i;
    while (end < content.size() && !is_space(content[end]) && content[end] != ';')
      ++end;
    return content.substr(i, end - i);
  }
  return std::nullopt;
}

// Reads one attribute of a tag from `at` on, as the prescan of a page reads it; false at the
// tag's end.
bool next_attribute(std::string_view head, std::size_t& at, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  // A '/' between attributes is skipped like whitespace.
  while (at < head.size() && (is_space(head[at]) || head[at] == '/'))
    ++at;
  if (at >= head.size() || head[at] == '>') return false;
  // An '=' where a name begins is kept as the name's first character rather than read as a
  // separator.
  if (head[at] == '=') name += head[at++];
  while (at < head.size() && head[at] != '=' && !is_space(head[at]) && head[at] != '/' &&
         head[at] != '>') {
    name += lower(head[at++]);
  }
  while (at < head.size() && is_space(head[at]))
    ++at;
  // An attribute with no '=' is returned with an empty value.
  if (at >= head.size() || head[at] != '=') return true;
  ++at;
  while (at < head.size() && is_space(head[at]))
    ++at;
  if (at >= head.size()) return true;
  // Name and value are both lowered, so callers compare against lower-case text; an unclosed quote
  // runs to the end of the head, and the step past the quote can leave at beyond the head's size,
  // which every later loop treats as the end.
  if (head[at] == '"' || head[at] == '\'') {
    const char quote = head[at++];
    while (at < head.size() && head[at] != quote)
      value += lower(head[at++]);
    ++at;
    return true;
  }
  while (at < head.size() && !is_space(head[at]) && head[at] != '>')
    value += lower(head[at++]);
  return true;
}

}  // namespace

// mark receives the byte order mark's length (3 or 2) so the caller can skip it, and 0 when there
// is none; a mark wins over any meta.
std::optional<PageEncoding> declared_encoding(std::string_view head, std::size_t& mark) {
  mark = 0;
  if (head.starts_with("\xEF\xBB\xBF")) {
    mark = 3;
    return PageEncoding::Utf8;
  }
  if (head.starts_with("\xFF\xFE")) {
    mark = 2;
    return PageEncoding::Utf16Le;
  }
  if (head.starts_with("\xFE\xFF")) {
    mark = 2;
    return PageEncoding::Utf16Be;
  }
  head = head.substr(0, encoding_head);
  std::string name;
  std::string value;
  for (std::size_t at = 0; at < head.size();) {
    // The search for "-->" starts two bytes in, so "<!-->" ends at once; a comment never closed
    // within the head ends the prescan with nothing.
    if (head.substr(at, 4) == "<!--") {
      const std::size_t end = head.find("-->", at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 3;
      continue;
    }
    // "<meta" must be followed by whitespace or '/', so a longer tag name such as "<metadata" is
    // read as another tag.
    if (starts_in_any_case(head, at, "<meta") && at + 5 < head.size() &&
        (is_space(head[at + 5]) || head[at + 5] == '/')) {
      at += 5;
      // Only the first of each attribute counts. A charset found in content needs
      // http-equiv=content-type (need_pragma); one in a charset attribute does not, and a charset
      // attribute overrides a content read before it.
      bool http_equiv = false;
      bool got_pragma = false;
      bool got_content = false;
      bool got_charset = false;
      std::optional<PageEncoding> charset;
      bool need_pragma = false;
      while (next_attribute(head, at, name, value)) {
        if (name == "http-equiv") {
          if (http_equiv) continue;
          http_equiv = true;
          got_pragma = got_pragma || value == "content-type";
        } else if (name == "content" && !got_content) {
          got_content = true;
          // Once a charset attribute has set the encoding, a later content is ignored.
          if (charset.has_value()) continue;
          if (const auto named = charset_in_content(value)) {
            charset = encoding_of_label(*named);
            need_pragma = charset.has_value();
          }
        } else if (name == "charset" && !got_charset) {
          got_charset = true;
          charset = encoding_of_label(value);
          need_pragma = false;
        }
      }
      // A meta that names no usable charset does not end the prescan: it goes on to the next tag.
      if (charset.has_value() && (!need_pragma || got_pragma)) return charset;
      continue;
    }
    // Any other start or end tag: its name, then its attributes are read so that a '>' inside a
    // quoted value does not end it early.
    if (head[at] == '<' && at + 1 < head.size() &&
        (is_alpha(head[at + 1]) ||
         (head[at + 1] == '/' && at + 2 < head.size() && is_alpha(head[at + 2])))) {
      // Another tag: its name, then its attributes, which may hold a '>' in quotes.
      while (at < head.size() && !is_space(head[at]) && head[at] != '>')
        ++at;
      while (next_attribute(head, at, name, value)) {
      }
      ++at;
      continue;
    }
    // "<!", "<?" or "</" without a letter after it ends at the next '>'; none at all ends the
    // prescan with nothing.
    if (head[at] == '<' && at + 1 < head.size() &&
        (head[at + 1] == '!' || head[at + 1] == '/' || head[at + 1] == '?')) {
      const std::size_t end = head.find('>', at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 1;
      continue;
    }
    ++at;
  }
  return std::nullopt;
}

std::string_view encoding_name(PageEncoding encoding) {
  switch (encoding) {
    case PageEncoding::Utf8:
      return "utf-8";
    case PageEncoding::Windows1252:
      return "windows-1252";
    case PageEncoding::Utf16Le:
      return "utf-16le";
    case PageEncoding::Utf16Be:
      return "utf-16be";
    case PageEncoding::Other:
      return "other";
  }
  return {};
}

// needed_ counts the continuation bytes still due; low_ and high_ narrow only the first of them,
// refusing overlong forms after E0 and F0, surrogates after ED and code points above U+10FFFF
// after F4. Example: E0 A0 80 passes, E0 80 80 fails since 80 is below A0. The state carries
// across calls, and once invalid the check stays invalid.
void Utf8Check::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (!valid_) return;
    const auto b = static_cast<std::uint8_t>(c);
    if (needed_ > 0) {
      if (b < low_ || b > high_) {
        valid_ = false;
        return;
      }
      --needed_;
      low_ = 0x80;
      high_ = 0xBF;
      continue;
    }
    // C0, C1, F5 to FF and a continuation byte with no lead all fall to the else below.
    if (b < 0x80) continue;
    if (b >= 0xC2 && b <= 0xDF) {
      needed_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed_ = 2;
      if (b == 0xE0) low_ = 0xA0;
      if (b == 0xED) high_ = 0x9F;  // no surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed_ = 3;
      if (b == 0xF0) low_ = 0x90;
      if (b == 0xF4) high_ = 0x8F;
    } else {
      valid_ = false;
    }
  }
}

// Writes a code point as one to four UTF-8 bytes. Example: 0xE9 gives 0xC0 | 3 = C3, then 0x80 |
// 0x29 = A9.
void PageDecoder::put(std::uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void PageDecoder::decode(std::string_view bytes, std::string& out) {
  switch (encoding_) {
    case PageEncoding::Utf8:
    case PageEncoding::Other:
      out.append(bytes);
      return;
    // Bytes 0x80 to 0x9F go through the table where it has an entry; every other high byte is its
    // own code point, so 0xE9 becomes C3 A9.
    case PageEncoding::Windows1252:
      for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
          out += c;
        } else if (b < 0xA0 && windows_1252_high[b - 0x80] != 0) {
          put(windows_1252_high[b - 0x80], out);
        } else {
          put(b, out);
        }
      }
      return;
    case PageEncoding::Utf16Le:
    case PageEncoding::Utf16Be:
      break;
  }
  // The bytes are paired into 16-bit units across calls: odd_ keeps the first byte of a pair, -1
  // when none; in little-endian order the second byte is the high one.
  const bool little = encoding_ == PageEncoding::Utf16Le;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (odd_ < 0) {
      odd_ = b;
      continue;
    }
    const auto unit = static_cast<std::uint32_t>(little ? (b << 8) | odd_ : (odd_ << 8) | b);
    odd_ = -1;
    // A pending high surrogate with a low one after it forms one code point. Example: D83D then
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; anything else after it first writes
    // U+FFFD, then the unit is read on its own.
    if (pending_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        put(0x10000 + ((pending_ - 0xD800) << 10) + (unit - 0xDC00), out);
        pending_ = 0;
        continue;
      }
      put(0xFFFD, out);
      pending_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      put(0xFFFD, out);
    } else {
      put(unit, out);
    }
  }
}

// A half code unit or a high surrogate left at the end writes a single U+FFFD, and the state is
// cleared.
void PageDecoder::finish(std::string& out) {
  if (pending_ != 0 || odd_ >= 0) put(0xFFFD, out);
  pending_ = 0;
  odd_ = -1;
}

}  // namespace skarvel
