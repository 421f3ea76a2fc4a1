/*
 * Reads one segment of a URL path as the local server sees it and says why it is refused, if it
 * is. read_segment decodes the %-escapes first and then gives the decoded bytes to
 * segment_refusal, so an escaped dot, slash or control byte is judged like a plain one.
 * segment_refusal also serves names on the disk. refusal_status and refusal_reason turn a refusal
 * into the server's status code and into the text shared by its answer and the link check's
 * warning.
 */
#include "links/served_path.h"

namespace skarvel {

namespace {

// Returns -1 for any byte that is not a hex digit, and read_segment refuses the escape on that
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ServeRefusal read_segment(std::string_view raw, std::string& decoded) {
  decoded.clear();
  // An empty segment is refused before any decoding, so `decoded` stays empty.
  if (raw.empty()) return ServeRefusal::EmptySegment;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      decoded += raw[i];
      continue;
    }
    // Both digits must lie inside `raw`: for "a%2" the '%' is at 1 in a size of 3, 1 + 2 < 3
    // fails, and the escape is broken.
    const int high = i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
    const int low = i + 2 < raw.size() ? hex_value(raw[i + 2]) : -1;
    if (high < 0 || low < 0) {
      // A refusal found while decoding leaves `decoded` empty, never half filled.
      decoded.clear();
      return ServeRefusal::BrokenEscape;
    }
    // "%2F" gives 2 * 16 + 15 = 47, a slash, which segment_refusal refuses after the loop.
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's ++i then moves past the second of them.
    i += 2;
  }
  // The rules run on the decoded bytes, so "%2e%2E" becomes ".." and is refused as DotSegment.
  return segment_refusal(decoded);
}

ServeRefusal segment_refusal(std::string_view decoded) {
  // Only whole segments of one or two dots match here; "a..b" passes.
  if (decoded == "." || decoded == "..") return ServeRefusal::DotSegment;
  // The first offending byte in scan order decides among these four checks.
  for (const char c : decoded) {
    // The rest are never a file's name on any system the server runs on, or only reach one by a
    // detour.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return ServeRefusal::ControlByte;
    if (c == '/') return ServeRefusal::EscapedSlash;
    if (c == '\\') return ServeRefusal::Backslash;
    if (c == ':') return ServeRefusal::Colon;
  }
  // The leading dot is checked only after every byte has passed, so ".a%2Fb" is refused as
  // EscapedSlash (a 400) rather than DotName (a 403).
  return decoded.starts_with('.') ? ServeRefusal::DotName : ServeRefusal::None;
}

// The refusals grouped for 403 name something that can exist on the disk; the default gives 400 to
// every malformed path.
int refusal_status(ServeRefusal refusal) {
  switch (refusal) {
    case ServeRefusal::None:
      return 0;
    case ServeRefusal::DotName:
    case ServeRefusal::OutsideFolder:
    case ServeRefusal::NotRegularFile:
      return 403;
    default:
      return 400;
  }
}

std::string_view refusal_reason(ServeRefusal refusal) {
  switch (refusal) {
    case ServeRefusal::None:
      return {};
    case ServeRefusal::BrokenEscape:
      return "a '%' without two hex digits after it";
    case ServeRefusal::EmptySegment:
      return "an empty name between two slashes";
    case ServeRefusal::DotSegment:
      return "a '.' or '..' name";
    case ServeRefusal::ControlByte:
      return "a control byte in a name";
    case ServeRefusal::EscapedSlash:
      return "an escaped slash (%2F) in a name";
    case ServeRefusal::Backslash:
      return "a backslash in a name";
    case ServeRefusal::Colon:
      return "a colon in a name";
    case ServeRefusal::DotName:
      return "a name that starts with a dot";
    case ServeRefusal::OutsideFolder:
      return "a symbolic link that leads out of the folder";
    case ServeRefusal::NotRegularFile:
      return "not a regular file";
  }
  // Reached only by a value outside the listed enumerators.
  return {};
}

}  // namespace skarvel
