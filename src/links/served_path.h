#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skarvel {

// Why the local server of --serve refuses a path, or None. The link check warns of a link that
// leads to such a path with the same reason, so both read paths through the functions below.
enum class ServeRefusal : std::uint8_t {
  None,
  BrokenEscape,    // a '%' without two hex digits after it
  EmptySegment,    // "//" inside the path
  DotSegment,      // "." or "..", raw or escaped: a way out of the folder
  ControlByte,     // NUL or another control byte, escaped
  EscapedSlash,    // "%2F": a slash inside one name
  Backslash,       // a backslash, escaped: a slash on Windows
  Colon,           // a drive or a stream on Windows
  DotName,         // a name that starts with a dot, such as ".git" or ".env"
  OutsideFolder,   // a symbolic link that leads out of the folder, or to a dot-name
  NotRegularFile,  // a device, a FIFO, a socket
};

// One segment of a URL's path as the server reads it: `raw` with its %-escapes decoded into
// `decoded` (empty where a refusal comes before); what refuses it, the first of the list above.
ServeRefusal read_segment(std::string_view raw, std::string& decoded);

// What refuses a segment once decoded, or a name of the disk under the served folder (a link's
// target too): DotSegment to DotName, or None.
ServeRefusal segment_refusal(std::string_view decoded);

// The status the server answers a refusal with: 400 for a path no browser sends for a file, 403
// for a file or folder that is there but not served; 0 for None.
int refusal_status(ServeRefusal refusal);

// The reason, as the server's answer and the link check's warning give it: "its name starts with
// a dot".
std::string_view refusal_reason(ServeRefusal refusal);

}  // namespace skarvel
