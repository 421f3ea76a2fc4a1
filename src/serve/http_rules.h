#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/html_scan.h"
#include "live/rebuild_report.h"
#include "live/serve_address.h"

namespace skarvel {

// The server's own paths. Their first segment starts with a dot, which no file served may, so
// no file of the folder can take them.
inline constexpr std::string_view events_path = "/.skarvel/events";
inline constexpr std::string_view live_script_path = "/.skarvel/live.js";
inline constexpr std::string_view live_worker_path = "/.skarvel/worker.js";

// The longest request target taken (414 past it).
inline constexpr std::size_t max_target_size = 2048;

// What a request target names in the served folder.
struct TargetPath {
  // 0 when the target names a path; otherwise the status of the refusal: 400 for a target that
  // is not a path from the root, a malformed percent sign, a NUL or other control byte, a
  // backslash, a colon, an encoded slash, an empty segment, or a "." or ".." segment, raw or
  // encoded; 403 for a segment that starts with a dot.
  int status = 0;
  std::vector<std::string> segments;  // decoded, the bytes as they are; none for the root
  bool folder = false;                // the target ends with "/"
  std::string_view raw_path;          // the target before its query, as it came
};

// The path of the origin-form `target` ("/a/b%20c.htm?x"); the query is dropped.
TargetPath parse_target(std::string_view target);

// Whether the last transfer coding of a request's Transfer-Encoding fields, joined by commas in
// their order, is chunked (in any case, parameters aside): only then can the end of its body be
// found.
bool ends_chunked(std::string_view codings);

// Whether the Host header's value `host` names the server at `served`, listening on `port`:
// localhost, 127.0.0.1, [::1] or served.host, each with the port (which may be left out for 80
// only); with served.host an address of every interface, any address literal too. A name that
// only resolves to the server, as a rebinding attacker's does, is refused.
bool host_allowed(std::string_view host, const ServeAddress& served, std::uint16_t port);

// The Content-Type of the file `name`, by its extension in any case; application/octet-stream
// for one not known, which a browser saves instead of showing.
std::string_view content_type(std::string_view name);

// Whether the file `name` is a page that gets the live script (.htm and .html, in any case).
bool is_page(std::string_view name);

// Where the live script goes into a page given in pieces: before its last "</body" end tag (in
// any case) that a browser reads as a tag, not in a comment, a script, a text-only element or
// an attribute's value, or at the end of the page when it has none.
class BodyEnd {
 public:
  BodyEnd() : scanner_(no_items_) {}
  BodyEnd(const BodyEnd&) = delete;
  BodyEnd& operator=(const BodyEnd&) = delete;

  void feed(std::string_view piece);
  // The offset of the script's place in all the bytes fed.
  std::uint64_t finish();

 private:
  struct NoItems final : HtmlSink {
    void take(const HtmlItem&) override {}
  };
  NoItems no_items_;
  HtmlScanner scanner_;
  std::uint64_t fed_ = 0;    // the bytes given to the scanner
  std::uint64_t at_ = 0;     // the offset of the piece being read
  std::size_t matched_ = 0;  // of "</body", up to the byte before
  bool tag_ = false;         // the "</body" matched whole is a tag's start
  std::optional<std::uint64_t> found_;
};

// The same for a page given whole.
std::size_t injection_point(std::string_view page);

// The tag that loads the live script into a page served after `build` rebuilds.
std::string live_script_tag(std::uint64_t build);

// The URL path of a page that a rebuild reports as `name` (relative to the served folder, "/" or
// "\" between folders, "." and ".." segments taken as they lead), percent-encoded; nothing for a
// name that leads outside the folder, is absolute, or has a segment the server refuses.
std::optional<std::string> page_url(std::string_view name);

// At most this many findings go to the browsers; the count of the rest goes with them.
inline constexpr std::size_t max_findings_sent = 100;

// The server-sent event of build number `build`, which is also its id: the URL paths of the pages
// it wrote (or that every page is to be reloaded: `all_pages`), and every script's current
// findings with their lines, as one JSON object.
std::string build_event(std::uint64_t build, const std::vector<std::string>& page_urls,
                        const std::vector<ScriptFindings>& findings, bool all_pages = false);

// An event's id as a browser gives it back: decimal digits alone, as the ids sent are; nothing
// for any other value, which is taken as no id at all.
std::optional<std::uint64_t> last_event_id(std::string_view value);

// The build that a request for the events, to `target`, says its browser last heard of: the
// Last-Event-ID field's value `field` (which a browser sends when it connects again), else the
// query's "last" parameter (which a script that opens a new stream can give); nothing for
// neither, or a value that is no id.
std::optional<std::uint64_t> events_since(std::string_view target,
                                          std::optional<std::string_view> field);

// The URL paths of the pages one build wrote.
struct BuildPages {
  std::uint64_t build = 0;
  std::vector<std::string> urls;
};

// What a browser that last heard of build `since` missed, now that build `now` is the last: the
// pages the builds after `since` wrote, each once, in the order first written, from `kept`, the
// last builds, oldest first. Nothing when a build missed is not among them (`since` older than
// they go back, or past `now`: of another run of the server), which is every page.
std::optional<std::vector<std::string>> pages_since(std::uint64_t since, std::uint64_t now,
                                                    const std::deque<BuildPages>& kept);

// The live script itself: it listens for the build events, reloads the page when a build
// rewrote it, and shows a build's findings over the page.
std::string_view live_script();

// The shared worker through which the live scripts of all the tabs of a browser listen on one
// stream of events; a browser without shared workers has each tab listen on its own.
std::string_view live_worker();

}  // namespace skarvel
