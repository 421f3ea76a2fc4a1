/*
 * Holds the rules of the local server that shows a site being built. parse_target, host_allowed
 * and ends_chunked judge a request's target, Host and Transfer-Encoding; content_type and is_page
 * go by the name's extension. BodyEnd finds where a page's body ends, in pieces or whole through
 * injection_point, and live_script_tag is written there. build_event frames each build as a
 * server-sent event, and events_since with pages_since tells a stream that opens again which pages
 * changed since the build it last heard. live_script and live_worker are the browser's side of
 * that stream.
 */
#include "serve/http_rules.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

#include "links/served_path.h"

namespace skarvel {

namespace {

// ASCII only: any other byte, non-ASCII included, passes unchanged, so no comparison here depends
// on the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Sizes are compared first: "HTM" equals "htm", but "htm" never equals "html".
bool equal_in_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// Query and fragment are cut before any test, so "/a?b/../c" has the one segment "a". A target
// without a leading '/' is 400 at once. A path of "/" alone gives no segments and counts as a
// folder.
TargetPath parse_target(std::string_view target) {
  TargetPath path;
  path.raw_path = target.substr(0, target.find_first_of("?#"));
  std::string_view rest = path.raw_path;
  if (!rest.starts_with('/')) {
    path.status = 400;
    return path;
  }
  rest.remove_prefix(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view raw = rest.substr(0, slash);
    // One rule for the server and the link check: the same paths refused, for the same reasons.
    std::string segment;
    // A refusal whose status is not 400 is recorded but reading goes on, so a later 400 still wins
    // over it; the segment is kept either way.
    if (const ServeRefusal refusal = read_segment(raw, segment); refusal != ServeRefusal::None) {
      path.status = refusal_status(refusal);
      // A traversal after a dot-name is still one.
      if (path.status == 400) return path;
    }
    path.segments.push_back(std::move(segment));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    // Set only when the slash was the last byte: "/a/b/" gives segments a and b, as a folder.
    if (rest.empty()) path.folder = true;
  }
  if (path.segments.empty()) path.folder = true;
  return path;
}

// Only the last named coding decides, each stripped of parameters after ';' and of blanks: "gzip,
// chunked" is true, "chunked, gzip" false, "chunked ," true (the empty element is skipped), and an
// empty list false.
bool ends_chunked(std::string_view codings) {
  constexpr std::string_view blanks = " \t";
  std::string_view last;
  while (!codings.empty()) {
    const std::size_t comma = codings.find(',');
    std::string_view coding = codings.substr(0, comma);
    coding = coding.substr(0, coding.find(';'));
    const std::size_t from = coding.find_first_not_of(blanks);
    // An empty element of the list names no coding.
    if (from != std::string_view::npos)
      last = coding.substr(from, coding.find_last_not_of(blanks) + 1 - from);
    if (comma == std::string_view::npos) break;
    codings.remove_prefix(comma + 1);
  }
  return equal_in_any_case(last, "chunked");
}

// The port is split off at the last colon only when no ']' follows it: "[::1]:8080" gives "[::1]"
// and "8080", while "[::1]" alone keeps its colons and must then be served on port 80.
bool host_allowed(std::string_view host, const ServeAddress& served, std::uint16_t port) {
  std::string_view name = host;
  std::optional<std::string_view> port_text;
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  if (port_text) {
    unsigned given = 0;
    const char* end = port_text->data() + port_text->size();
    // from_chars takes no sign or blank, so "+80", " 80" and "80x" all fail; so does a number of
    // the right digits but another value.
    const auto [stop, error] = std::from_chars(port_text->data(), end, given);
    if (port_text->empty() || error != std::errc() || stop != end || given != port) return false;
  } else if (port != 80) {
    return false;
  }
  // Besides the fixed loopback names, the served host's own text is accepted, in any case.
  for (const std::string_view known : {std::string_view("localhost"), std::string_view("127.0.0.1"),
                                       std::string_view("[::1]"), std::string_view(served.host)}) {
    if (equal_in_any_case(name, known)) return true;
  }
  // Only a server bound to every interface accepts other names, and only address literals among
  // them.
  if (!is_any_address(served.host)) return false;
  // Bound to every interface, the server cannot list the addresses it answers at; an address
  // literal is still no name that an attacker's DNS can point here.
  return is_address_literal(name);
}

namespace {

struct Type {
  std::string_view extension;
  std::string_view type;
};

// Searched in order and in any case; extensions are stored without their dot.
constexpr Type types[] = {
    {"htm", "text/html"},      {"html", "text/html"},      {"css", "text/css"},
    {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
    {"txt", "text/plain"},     {"xml", "application/xml"}, {"pdf", "application/pdf"},
    {"png", "image/png"},      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},      {"svg", "image/svg+xml"},   {"webp", "image/webp"},
    {"avif", "image/avif"},    {"ico", "image/x-icon"},    {"woff", "font/woff"},
    {"woff2", "font/woff2"},   {"ttf", "font/ttf"},        {"otf", "font/otf"},
};

// Only a dot after the last '/' or '\\' counts: "a.d/file" has none, "a.tar.gz" gives "gz", and
// "file." gives an empty extension that no type matches.
std::string_view extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

}  // namespace

// A name with no extension, or one not in the table, is served as application/octet-stream.
std::string_view content_type(std::string_view name) {
  const std::string_view ext = extension(name);
  for (const Type& t : types) {
    if (equal_in_any_case(ext, t.extension)) return t.type;
  }
  return "application/octet-stream";
}

bool is_page(std::string_view name) {
  const std::string_view ext = extension(name);
  return equal_in_any_case(ext, "htm") || equal_in_any_case(ext, "html");
}

namespace {

// Lower case, since each byte is lowered before it is compared with it.
constexpr std::string_view body_end_tag = "</body";

// The bytes that end an end tag's name: "</bodyx>" is another tag.
bool ends_tag_name(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

// State carries across pieces: at_ is the page offset of this piece's first byte, fed_ how far the
// scanner has read, matched_ how many bytes of "</body" stand matched, tag_ whether that match
// starts a real tag, and found_ the offset of the last confirmed end tag. A later match replaces
// an earlier one, so the last "</body" of the page wins.
void BodyEnd::feed(std::string_view piece) {
  const char* const begin = piece.data();
  const char* const end = begin + piece.size();
  const char* p = begin;
  while (p < end) {
    // The byte after a full match decides: "x</body>" fed from offset 0 matches up to offset 7,
    // '>' ends the name, and found_ becomes 0 + 7 - 6 = 1, the '<'.
    if (matched_ == body_end_tag.size()) {
      // A page that ends here has its end tag cut short, which is still where the body ends.
      if (tag_ && ends_tag_name(*p))
        found_ = at_ + static_cast<std::uint64_t>(p - begin) - matched_;
      matched_ = 0;
    }
    if (matched_ == 0) {
      // With nothing matched, the search jumps straight to the next '<'.
      const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end - p));
      if (lt == nullptr) break;
      p = static_cast<const char*>(lt) + 1;
      matched_ = 1;
      continue;
    }
    // p is not advanced, so the byte that broke the match is looked at again and may itself be the
    // '<' of a new match.
    if (lower(*p) != body_end_tag[matched_]) {
      matched_ = 0;
      continue;  // the byte may start the next "</body"
    }
    ++p;
    if (++matched_ < body_end_tag.size()) continue;
    // The scanner tells a tag from the same bytes in a comment, a script or a value: read up to
    // here, it is inside a tag that starts at this '<' only when the '<' started one.
    const std::uint64_t here = at_ + static_cast<std::uint64_t>(p - begin);
    // Offsets are absolute, so a match that began in an earlier piece still points at its '<'
    // here.
    scanner_.feed(
        piece.substr(static_cast<std::size_t>(fed_ - at_), static_cast<std::size_t>(here - fed_)));
    fed_ = here;
    tag_ = scanner_.pending_from() == here - body_end_tag.size();
  }
  // The rest of the piece is fed, so the scanner has read every byte before the next piece.
  scanner_.feed(piece.substr(static_cast<std::size_t>(fed_ - at_)));
  at_ += piece.size();
  fed_ = at_;
}

// Returns the offset of the last "</body" tag, or the page's length when there is none. It then
// resets all state, so one BodyEnd can read the next page.
std::uint64_t BodyEnd::finish() {
  if (matched_ == body_end_tag.size() && tag_) found_ = at_ - matched_;
  const std::uint64_t point = found_.value_or(at_);
  scanner_.finish();
  fed_ = 0;
  at_ = 0;
  matched_ = 0;
  tag_ = false;
  found_.reset();
  return point;
}

// The whole page is one piece, so the offset always fits a size_t.
std::size_t injection_point(std::string_view page) {
  BodyEnd end;
  end.feed(page);
  return static_cast<std::size_t>(end.finish());
}

// The build number goes into data-build, which the live script reads as the build of the page it
// stands in.
std::string live_script_tag(std::uint64_t build) {
  return "<script src=\"" + std::string(live_script_path) + "\" data-build=\"" +
         std::to_string(build) + "\"></script>";
}

namespace {

// Percent-encodes all but the letters, digits and "-._~" of `segment`, as the live script
// decodes it again.
void append_encoded(std::string& out, std::string_view segment) {
  // For example a space becomes "%20" and 'é' in UTF-8 becomes "%C3%A9"; the letters of hex are
  // upper case.
  constexpr char digits[] = "0123456789ABCDEF";
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
}

}  // namespace

// Both '/' and '\\' split the name; empty and "." segments are dropped and ".." drops the one
// before: "blog/../a b.htm" gives "/a%20b.htm". A name that climbs above its start, starts with a
// separator, holds a refused segment or comes to nothing ("a/..") has no URL.
std::optional<std::string> page_url(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  std::vector<std::string_view> segments;
  while (!name.empty()) {
    const std::size_t cut = name.find_first_of("/\\");
    const std::string_view segment = name.substr(0, cut);
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      if (segment_refusal(segment) != ServeRefusal::None) return std::nullopt;
      segments.push_back(segment);
    }
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  if (segments.empty()) return std::nullopt;
  std::string url;
  for (const std::string_view segment : segments) {
    url += '/';
    append_encoded(url, segment);
  }
  return url;
}

namespace {

// `text` as a JSON string. Bytes that are no UTF-8 pass as they are: the browser's decoder of
// the event stream turns them into U+FFFD, as it does for any such byte.
void append_json(std::string& out, std::string_view text) {
  constexpr char digits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      // Also keeps CR and LF out of the event's data line, which they would end.
      out += "\\u00";
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

namespace {

// One JSON object per finding; the file, the text and the source are escaped, the line is written
// as a number.
void append_finding(std::string& out, const SourcedFinding& sourced) {
  const Finding& f = sourced.finding;
  out += "{\"file\":";
  append_json(out, f.file);
  out += ",\"line\":" + std::to_string(f.line);
  out += f.warning ? ",\"warning\":true" : ",\"warning\":false";
  out += ",\"text\":";
  append_json(out, f.text);
  out += ",\"source\":";
  append_json(out, sourced.source);
  out += '}';
}

}  // namespace

// The id line lets the browser hand the build back as Last-Event-ID when it reconnects, and the
// blank line at the end closes the event. All scripts together send at most max_findings_sent
// findings: with a cap of 100 and scripts of 80 and 50, 80 and 20 are sent and "more" is 30. A
// script with none sent is left out.
std::string build_event(std::uint64_t build, const std::vector<std::string>& page_urls,
                        const std::vector<ScriptFindings>& findings, bool all_pages) {
  const std::string number = std::to_string(build);
  std::string out = "id: " + number + "\nevent: build\ndata: {\"build\":" + number + ",\"pages\":[";
  for (std::size_t i = 0; i < page_urls.size(); ++i) {
    if (i > 0) out += ',';
    append_json(out, page_urls[i]);
  }
  out += all_pages ? "],\"all\":true" : "],\"all\":false";
  out += ",\"scripts\":[";
  std::size_t sent = 0;
  std::size_t more = 0;
  bool first_script = true;
  for (const ScriptFindings& script : findings) {
    // sent never passes the cap, so the subtraction cannot wrap.
    const std::size_t now = std::min(script.findings.size(), max_findings_sent - sent);
    more += script.findings.size() - now;
    if (now == 0) continue;
    if (!first_script) out += ',';
    first_script = false;
    out += "{\"script\":";
    append_json(out, script.script);
    out += ",\"findings\":[";
    for (std::size_t i = 0; i < now; ++i) {
      if (i > 0) out += ',';
      append_finding(out, script.findings[i]);
    }
    out += "]}";
    sent += now;
  }
  out += "],\"more\":" + std::to_string(more) + "}\n\n";
  return out;
}

// Only decimal digits up to the end: "42" gives 42, while "", "+4", " 4", "4 2" and a value past
// 64 bits give nothing.
std::optional<std::uint64_t> last_event_id(std::string_view value) {
  std::uint64_t id = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, id);
  if (value.empty() || value[0] < '0' || value[0] > '9' || error != std::errc() || stop != end)
    return std::nullopt;
  return id;
}

// A Last-Event-ID field that parses wins. Otherwise the first "last=" pair of the query decides,
// even when its value is bad: "?x=1&last=7" gives 7.
std::optional<std::uint64_t> events_since(std::string_view target,
                                          std::optional<std::string_view> field) {
  if (field) {
    if (const std::optional<std::uint64_t> id = last_event_id(*field)) return id;
  }
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("last=")) return last_event_id(pair.substr(5));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// The same build gives an empty list, which means nothing to reload. No list means the kept
// history cannot cover the gap: with builds 5 to 9 kept and now 9, since 4 gives the pages of 5 to
// 9, but since 3 gives nothing, as build 4 is missing. URLs keep the order they are first seen in;
// seen only views strings in kept.
std::optional<std::vector<std::string>> pages_since(std::uint64_t since, std::uint64_t now,
                                                    const std::deque<BuildPages>& kept) {
  std::vector<std::string> urls;
  if (since == now) return urls;
  if (since > now || kept.empty() || kept.front().build > since + 1 || kept.back().build < now)
    return std::nullopt;
  std::unordered_set<std::string_view> seen;
  for (const BuildPages& pages : kept) {
    if (pages.build <= since) continue;
    for (const std::string& url : pages.urls) {
      if (seen.insert(url).second) urls.push_back(url);
    }
  }
  return urls;
}

// The page's script: it reads its build from data-build and reloads when an event is for a newer
// build and names this page, or for any other build when "all" is set. Otherwise it shows the
// findings as text nodes. A folder path stands for its index.htm and index.html. It listens
// through the shared worker, or through its own stream with ?last= when it cannot, and opens that
// again after an answer that is no stream.
std::string_view live_script() {
  // The findings' texts and lines come from the user's files: they reach the page as text nodes
  // only.
  static constexpr std::string_view script = R"js((() => {
  "use strict";
  const me = document.currentScript;
  const built = Number((me && me.dataset.build) || 0);
  const decoded = (path) => {
    try {
      return decodeURIComponent(path);
    } catch (e) {
      return path;
    }
  };
  const here = decoded(location.pathname);
  const names = here.endsWith("/") ? [here + "index.htm", here + "index.html"] : [here];
  let box = null;
  const show = (scripts, more) => {
    if (box) box.remove();
    box = null;
    if (scripts.length === 0) return;
    box = document.createElement("div");
    box.id = "skarvel-findings";
    box.title = "Click to hide until the next build";
    box.style.cssText =
      "all:initial;position:fixed;left:0;right:0;bottom:0;z-index:2147483647;" +
      "max-height:50vh;overflow:auto;background:#1e1e1e;color:#eee;" +
      "font:13px/1.5 monospace;padding:8px 12px;white-space:pre-wrap;" +
      "border-top:3px solid #d33;box-sizing:border-box";
    for (const script of scripts) {
      const head = document.createElement("div");
      head.className = "skarvel-script";
      head.textContent = script.script;
      head.style.cssText = "font-weight:bold;color:#9cdcfe";
      box.append(head);
      for (const f of script.findings) {
        const line = document.createElement("div");
        const kind = document.createElement("span");
        kind.textContent = f.warning ? "warning" : "error";
        kind.style.color = f.warning ? "#e5c07b" : "#f66";
        line.append(f.file + ":" + f.line + ": ", kind, ": " + f.text);
        box.append(line);
        if (f.source !== "") {
          const source = document.createElement("div");
          source.textContent = f.source;
          source.style.cssText = "color:#aaa;padding-left:2em";
          box.append(source);
        }
      }
    }
    if (more > 0) {
      const line = document.createElement("div");
      line.textContent = "and " + more + " more";
      box.append(line);
    }
    box.addEventListener("click", () => box && box.remove());
    document.documentElement.append(box);
  };
  let leaving = false;
  const heard = (data) => {
    if (leaving) return;
    const build = JSON.parse(data);
    // "all": the server cannot tell what was missed; a page of any other build (of another run
    // of the server too) may be old.
    const old = build.all
      ? build.build !== built
      : build.build > built && build.pages.some((page) => names.includes(decoded(page)));
    if (old) {
      leaving = true;
      location.reload();
      return;
    }
    show(build.scripts, build.more);
  };
  // The stream opened anew, as the browser's own reconnection does, with the last id heard: the
  // page's build at first.
  let last = String(built);
  const listen = () => {
    const events = new EventSource("/.skarvel/events?last=" + last);
    events.addEventListener("build", (event) => {
      if (event.lastEventId !== "") last = event.lastEventId;
      heard(event.data);
    });
    // The browser connects again by itself after a lost connection, but not after an answer
    // that is no stream.
    events.addEventListener("error", () => {
      if (events.readyState === EventSource.CLOSED && !leaving) setTimeout(listen, 1000);
    });
    addEventListener("pagehide", () => events.close());
  };
  // A browser opens six connections to a server at most: a stream held by each tab would leave
  // none for the next page.
  let worker = null;
  try {
    worker = typeof SharedWorker === "function" ? new SharedWorker("/.skarvel/worker.js") : null;
  } catch (e) {
    worker = null;
  }
  if (worker === null) {
    listen();
  } else {
    worker.port.onmessage = (event) => heard(event.data);
    // A page's rules may forbid workers.
    worker.addEventListener("error", () => {
      worker.port.close();
      listen();
    });
    worker.port.postMessage("since " + built);
    addEventListener("pagehide", () => worker.port.postMessage("gone"));
    addEventListener("pageshow", (event) => event.persisted && worker.port.postMessage("back"));
  }
})();
)js";
  return script;
}

// One stream shared by every page of the server in the browser. The first page's "since N" sets
// the last id and opens it; each later page gets the last event as soon as it connects. "gone" and
// "back", sent on pagehide and pageshow, take a page's port out of the set and put it back.
std::string_view live_worker() {
  static constexpr std::string_view script = R"js("use strict";
const ports = new Set();
let last = null;
// The id of the last event heard, given when the stream is opened anew, as the browser gives it
// when it connects again by itself; at first, the build of the page that came first.
let lastId = null;
let events = null;
const listen = () => {
  events = new EventSource("/.skarvel/events" + (lastId === null ? "" : "?last=" + lastId));
  events.addEventListener("build", (event) => {
    last = event.data;
    if (event.lastEventId !== "") lastId = event.lastEventId;
    for (const p of ports) p.postMessage(last);
  });
  // The browser connects again by itself after a lost connection, but not after an answer that
  // is no stream.
  events.addEventListener("error", () => {
    if (events.readyState === EventSource.CLOSED) setTimeout(listen, 1000);
  });
};
onconnect = (connection) => {
  const port = connection.ports[0];
  ports.add(port);
  // A page that goes says so: a port that was closed gives no sign of it.
  port.onmessage = (message) => {
    if (message.data === "gone") {
      ports.delete(port);
    } else if (message.data === "back") {
      ports.add(port);
      if (last !== null) port.postMessage(last);
    } else if (typeof message.data === "string" && message.data.startsWith("since ")) {
      if (events === null) {
        lastId = message.data.slice(6);
        listen();
      }
    }
  };
  if (last !== null) port.postMessage(last);
};
)js";
  return script;
}

}  // namespace skarvel
