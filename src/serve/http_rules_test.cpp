/*
 * Table-driven tests of the server's request rules: parsing request targets, checking Host values,
 * picking content types, spotting a chunked body, placing the live script in a page whole or in
 * pieces, turning rebuilt page names into URLs, formatting build events, and working out what a
 * reconnecting browser missed. Each test walks an array of cases through one function and prints
 * the input beside any mismatch. The tests share no state: each builds its own addresses, findings
 * and kept builds.
 */
#include "serve/http_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace skarvel {
namespace {

// Each case gives a target, the status parse_target must return and, for status 0 only, the
// decoded segments and whether the target ends with a slash.
TEST(HttpRules, TargetsToPaths) {
  struct Case {
    std::string target;
    int status;
    std::vector<std::string> segments;
    bool folder;
  };
  // Decoding runs once: "/%25.htm" gives "%.htm", not a second pass. "/a%%32e" fails on its bare
  // "%", so "%32" never turns into a "2" that would spell "%2e". "/.skarvel/live.js" gets 403 like
  // any dot-name, so no file of the folder can answer the server's own paths.
  const Case cases[] = {
      {"/", 0, {}, true},
      {"/index.htm", 0, {"index.htm"}, false},
      {"/sub/page.htm?v=2#top", 0, {"sub", "page.htm"}, false},
      {"/sub/", 0, {"sub"}, true},
      {"/sub", 0, {"sub"}, false},
      {"/my%20page.htm", 0, {"my page.htm"}, false},
      {"/caf%C3%a9.htm", 0, {"caf\xC3\xA9.htm"}, false},
      {"/caf\xC3\xA9.htm", 0, {"caf\xC3\xA9.htm"}, false},
      {"/a..b/c.htm", 0, {"a..b", "c.htm"}, false},
      {"/%25.htm", 0, {"%.htm"}, false},
      // Not a path from the root.
      {"", 400, {}, false},
      {"index.htm", 400, {}, false},
      {"*", 400, {}, false},
      {"http://127.0.0.1:8080/index.htm", 400, {}, false},
      // Traversal, raw and encoded, and detours to it.
      {"/..", 400, {}, false},
      {"/../etc/passwd", 400, {}, false},
      {"/sub/../../x", 400, {}, false},
      {"/%2e%2e/x", 400, {}, false},
      {"/%2E%2E/x", 400, {}, false},
      {"/.%2e/x", 400, {}, false},
      {"/sub/%2e%2e", 400, {}, false},
      {"/./index.htm", 400, {}, false},
      {"/%2e/index.htm", 400, {}, false},
      {"/..%2fx", 400, {}, false},
      {"/sub%2f..%2f..%2fx", 400, {}, false},
      {"/sub%2F..", 400, {}, false},
      {"/..\\x", 400, {}, false},
      {"/sub\\..\\..\\x", 400, {}, false},
      {"/%5c..%5cx", 400, {}, false},
      {"/%5C", 400, {}, false},
      {"//etc/passwd", 400, {}, false},
      {"/sub//x", 400, {}, false},
      {"/C:/x", 400, {}, false},
      {"/c%3a%5cx", 400, {}, false},
      {"/page.htm::$DATA", 400, {}, false},
      // Bytes no name holds, and broken percent signs.
      {"/a%00.htm", 400, {}, false},
      {std::string("/a\0.htm", 7), 400, {}, false},
      {"/a%0a.htm", 400, {}, false},
      {"/a%7f.htm", 400, {}, false},
      {"/a%", 400, {}, false},
      {"/a%2", 400, {}, false},
      {"/a%zz", 400, {}, false},
      {"/a%%32e", 400, {}, false},
      // Names that start with a dot.
      {"/.git/config", 403, {}, false},
      {"/sub/.htpasswd", 403, {}, false},
      {"/%2egit/config", 403, {}, false},
      {"/.skarvel/live.js", 403, {}, false},
      {"/...", 403, {}, false},
      // A dot-name first does not hide a traversal after it.
      {"/.git/%2e%2e/x", 400, {}, false},
  };
  for (const Case& c : cases) {
    const TargetPath path = parse_target(c.target);
    EXPECT_EQ(path.status, c.status) << c.target;
    // Segments and the folder flag are compared only when both statuses are 0: a refused target's
    // segments are not part of its result, and a wrong status has already failed.
    if (c.status != 0 || path.status != 0) continue;
    EXPECT_EQ(path.segments, c.segments) << c.target;
    EXPECT_EQ(path.folder, c.folder) << c.target;
  }
}

// Host values are checked against servers bound to loopback, a name, one LAN address, every IPv4
// and IPv6 interface, and port 80.
TEST(HttpRules, HostsAllowed) {
  const ServeAddress loopback{"127.0.0.1", 8080};
  const ServeAddress named{"localhost", 8080};
  const ServeAddress lan{"192.168.1.20", 8080};
  const ServeAddress any{"0.0.0.0", 8080};
  const ServeAddress any6{"[::]", 8080};
  // Only on port 80 may the port be left out: here "localhost" passes and "localhost:8080" does
  // not.
  const ServeAddress web{"127.0.0.1", 80};
  struct Case {
    std::string host;
    // A reference to one of the addresses above, which outlive the array.
    const ServeAddress& served;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", loopback, true},
      {"localhost:8080", loopback, true},
      {"LOCALHOST:8080", loopback, true},
      {"[::1]:8080", loopback, true},
      {"localhost:8080", named, true},
      {"192.168.1.20:8080", lan, true},
      {"localhost:8080", lan, true},
      {"10.0.0.7:8080", any, true},
      {"[fe80::1]:8080", any6, true},
      {"localhost", web, true},
      {"127.0.0.1", web, true},
      // The wrong port, or none where the browser would send one.
      {"127.0.0.1:8081", loopback, false},
      {"127.0.0.1", loopback, false},
      {"127.0.0.1:", loopback, false},
      {"127.0.0.1:80", loopback, false},
      {"127.0.0.1:8080x", loopback, false},
      {"127.0.0.1:+8080", loopback, false},
      {"localhost:80", web, true},
      {"localhost:8080", web, false},
      // Names a rebinding attacker controls, or that only look like the server's.
      {"evil.example:8080", loopback, false},
      {"evil.example:8080", any, false},
      {"localhost.:8080", loopback, false},
      {"foo.localhost:8080", loopback, false},
      {"127.0.0.1.nip.io:8080", loopback, false},
      {"user@127.0.0.1:8080", loopback, false},
      {"127.0.0.1:8080@evil.example", loopback, false},
      {"10.0.0.7:8080", loopback, false},
      {"192.168.1.21:8080", lan, false},
      {"[::2]:8080", loopback, false},
      {"", loopback, false},
      {":8080", loopback, false},
      {"127.0.0.1 :8080", loopback, false},
  };
  for (const Case& c : cases) {
    // The served port is passed as the listening port, so in these cases the configured and actual
    // ports are the same.
    EXPECT_EQ(host_allowed(c.host, c.served, c.served.port), c.allowed)
        << c.host << " for " << serve_authority(c.served);
  }
  // Port 0 asks the system for one: the Host names the port the server got.
  EXPECT_TRUE(host_allowed("127.0.0.1:41234", ServeAddress{"127.0.0.1", 0}, 41234));
  // The configured 0 is no port a browser can send: only the port actually bound (41234 here)
  // matches.
  EXPECT_FALSE(host_allowed("127.0.0.1:0", ServeAddress{"127.0.0.1", 0}, 41234));
}

// The type comes from the extension of the whole name, in any case: "archive.tar.gz" ends in an
// unknown "gz", "sub.htm/file" has its dot before the last slash, and "htm" has no dot at all.
// Each of these is served as octet-stream and gets no script.
TEST(HttpRules, ContentTypesAndPages) {
  struct Case {
    std::string name;
    std::string type;
    bool page;
  };
  const Case cases[] = {
      {"index.htm", "text/html", true},
      {"INDEX.HTM", "text/html", true},
      {"a.html", "text/html", true},
      {"a.Html", "text/html", true},
      {"style.css", "text/css", false},
      {"app.js", "text/javascript", false},
      {"app.mjs", "text/javascript", false},
      {"data.json", "application/json", false},
      {"notes.txt", "text/plain", false},
      {"logo.png", "image/png", false},
      {"photo.jpg", "image/jpeg", false},
      {"photo.JPEG", "image/jpeg", false},
      {"anim.gif", "image/gif", false},
      {"icon.svg", "image/svg+xml", false},
      {"pic.webp", "image/webp", false},
      {"favicon.ico", "image/x-icon", false},
      {"f.woff", "font/woff", false},
      {"f.woff2", "font/woff2", false},
      {"f.ttf", "font/ttf", false},
      {"f.otf", "font/otf", false},
      {"doc.pdf", "application/pdf", false},
      {"Makefile", "application/octet-stream", false},
      {"archive.tar.gz", "application/octet-stream", false},
      {"page.htm.bak", "application/octet-stream", false},
      {"sub.htm/file", "application/octet-stream", false},
      {"htm", "application/octet-stream", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_type(c.name), c.type) << c.name;
    EXPECT_EQ(is_page(c.name), c.page) << c.name;
  }
}

TEST(HttpRules, BodyEndsOnlyWhenTheLastCodingIsChunked) {
  struct Case {
    std::string codings;  // the Transfer-Encoding fields, joined by commas
    bool chunked;
  };
  // Only the last coding counts: "chunked, identity" is false, "chunked, " is true because the
  // empty element after the comma is skipped, and " , " names no coding.
  const Case cases[] = {
      {"chunked", true},
      {"CHUNKED", true},
      {"gzip, chunked", true},
      {"gzip,chunked", true},
      {"chunked ", true},
      {"chunked, ", true},
      {"gzip, chunked;x=1", true},
      {"identity", false},
      {"gzip", false},
      {"xchunked", false},
      {"chunkedx", false},
      {"chunked, identity", false},
      {"chunked,gzip", false},
      {"\"chunked\"", false},
      {"", false},
      {" , ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ends_chunked(c.codings), c.chunked) << c.codings;
}

// Each case gives the byte offset where the script tag goes. In
// "<html><body><p>x</p></body></html>", "<html><body><p>" is 15 bytes, "x" makes 16 and "</p>"
// makes 20, so the end tag starts at 20.
TEST(HttpRules, InjectionPoint) {
  struct Case {
    std::string page;
    std::size_t at;
  };
  // "&lt;/body&gt;" is text, so the real tag at 17 wins. "</bodyx>" is another tag name, so the
  // end of the page (16) is used. An empty page gives 0.
  const Case cases[] = {
      {"<html><body><p>x</p></body></html>", 20},
      {"<P>x</P></BODY></HTML>", 8},
      {"<p>x</body >", 4},
      {"<p>x</body\n>", 4},
      {"<p>x</body", 4},
      // The last end tag: one in an earlier text does not count.
      {"<p>&lt;/body&gt; </body>", 17},
      {"<pre></body></pre></body>", 18},
      // No end tag, or only tags whose names merely start so.
      {"<p>x</p>", 8},
      {"<p>x</bodyx></p>", 16},
      {"", 0},
      {"</bod", 5},
      // "</body" where a browser reads no tag: in a script's string, a comment, a text-only
      // element, an attribute's value, CDATA of svg, after plaintext.
      {"<p>x<script>window.marker = \"</body>\"; go();</script>", 53},
      {"<body><script>var s = '</body>';</script></body>", 41},
      {"<p>x</p></body>\n<!-- old </body> -->", 8},
      {"<p>x<!-- old </body> -->", 24},
      {"<p>x<!-- a -- </body> --!> </body>", 27},
      {"<textarea></body></textarea>", 28},
      {"<title></body></title></body>", 22},
      {"<a title=\"</body>\">x</a>", 24},
      {"<a title=x</body>x</a>", 22},
      {"<svg><![CDATA[</body>]]></svg></body>", 30},
      {"<plaintext></body>", 18},
      {"<script><!--<script></body></script>--></script>", 48},
      {"<p>x</BoDy\t>", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(injection_point(c.page), c.at) << c.page;
    // The same, the page given in pieces of one and of seven bytes.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
      // A new BodyEnd for each run, since it keeps match state across feeds and cannot be copied.
      BodyEnd end;
      for (std::size_t at = 0; at < c.page.size(); at += piece)
        end.feed(std::string_view(c.page).substr(at, piece));
      EXPECT_EQ(end.finish(), c.at) << c.page << " in pieces of " << piece;
    }
  }
}

// "sub/../page.htm" stays inside the folder and becomes "/page.htm"; "sub/../../page.htm" leaves
// it and gives nothing. "&", "#", "?" and "%" are encoded with upper-case hex.
TEST(HttpRules, RebuiltPageNamesToUrls) {
  struct Case {
    std::string name;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"index.htm", "/index.htm"},
      {"./index.htm", "/index.htm"},
      {"sub/page.htm", "/sub/page.htm"},
      {"sub\\page.htm", "/sub/page.htm"},
      {"sub//page.htm", "/sub/page.htm"},
      {"sub/../page.htm", "/page.htm"},
      {"my page.htm", "/my%20page.htm"},
      {"caf\xC3\xA9.htm", "/caf%C3%A9.htm"},
      {"a&b#c?d%e.htm", "/a%26b%23c%3Fd%25e.htm"},
      {"../out/page.htm", std::nullopt},
      {"sub/../../page.htm", std::nullopt},
      {"/var/www/page.htm", std::nullopt},
      {"\\\\server\\share\\page.htm", std::nullopt},
      {"C:\\site\\page.htm", std::nullopt},
      {".hidden/page.htm", std::nullopt},
      {"sub/.page.htm", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(page_url(c.name), c.url) << c.name;
  // The URL leads back to the same path.
  const TargetPath back = parse_target(*page_url("sub/caf\xC3\xA9 & co.htm"));
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.segments, (std::vector<std::string>{"sub", "caf\xC3\xA9 & co.htm"}));
}

TEST(HttpRules, BuildEventIsOneEventOfJson) {
  // Each script has its findings; each finding has file, line, warning flag and text, plus a
  // source line that may be empty.
  const std::vector<ScriptFindings> findings = {
      {"site.txt",
       {{{"site.txt", 3, false, "Invalid address format!"}, "h0 <bad>\"\\\x01"},
        {{"menu \"one\".inc", 12, true, "a line\r\nwith <b>\\ and \x01 in it"}, ""}}},
      {"b.txt", {{{"b.txt", 0, false, "gone"}, ""}}},
  };
  EXPECT_EQ(build_event(7, {"/index.htm", "/sub/a%20b.htm"}, findings),
            "id: 7\n"
            "event: build\n"
            "data: {\"build\":7,\"pages\":[\"/index.htm\",\"/sub/a%20b.htm\"],\"all\":false,"
            "\"scripts\":[{\"script\":\"site.txt\",\"findings\":["
            "{\"file\":\"site.txt\",\"line\":3,\"warning\":false,\"text\":\"Invalid address "
            "format!\",\"source\":\"h0 <bad>\\\"\\\\\\u0001\"},"
            "{\"file\":\"menu \\\"one\\\".inc\",\"line\":12,\"warning\":true,"
            "\"text\":\"a line\\u000d\\u000awith <b>\\\\ and \\u0001 in it\",\"source\":\"\"}]},"
            "{\"script\":\"b.txt\",\"findings\":[{\"file\":\"b.txt\",\"line\":0,\"warning\":false,"
            "\"text\":\"gone\",\"source\":\"\"}]}],\"more\":0}\n\n");
  // Every page to reload, with no findings: "pages" and "scripts" are empty lists and "all" is
  // true.
  EXPECT_EQ(build_event(1, {}, {}, true),
            "id: 1\nevent: build\ndata: {\"build\":1,\"pages\":[],\"all\":true,\"scripts\":[],"
            "\"more\":0}\n\n");
  // Past the cap, over all scripts, only the count goes; a script with none sent is left out.
  const ScriptFindings many{
      "s.txt", std::vector<SourcedFinding>(max_findings_sent - 3, {{"s.txt", 1, true, "w"}, "x"})};
  const ScriptFindings later{"t.txt",
                             std::vector<SourcedFinding>(5, {{"t.txt", 1, true, "w"}, ""})};
  const ScriptFindings last{"u.txt", {{{"u.txt", 1, true, "w"}, ""}}};
  // 97 findings of s.txt plus 3 of t.txt's 5 fill the cap of 100. The last 2 of t.txt and u.txt's
  // 1 are counted as "more":3, and u.txt, with none sent, is not listed.
  const std::string event = build_event(2, {}, {many, later, last});
  EXPECT_NE(event.find("\"more\":3}"), std::string::npos);
  EXPECT_NE(event.find("\"script\":\"t.txt\""), std::string::npos);
  EXPECT_EQ(event.find("\"script\":\"u.txt\""), std::string::npos);
  // Counts the "file" keys, one per finding sent; no file value here contains that quoted word.
  std::size_t sent = 0;
  for (std::size_t at = 0; (at = event.find("\"file\"", at)) != std::string::npos; ++at)
    ++sent;
  EXPECT_EQ(sent, max_findings_sent);
}

// What a browser that connects again says it last heard, and what it missed since.
TEST(HttpRules, EventsSinceTheLastIdHeard) {
  struct IdCase {
    std::string_view target;
    std::optional<std::string_view> field;
    std::optional<std::uint64_t> since;
  };
  // Any decimal up to 2^64-1 is taken, and 2^64 overflows to no id. A field that is no id ("junk")
  // falls back to the query's "last", and a fragment after the query does not spoil it.
  const IdCase ids[] = {
      {"/.skarvel/events", std::nullopt, std::nullopt},
      {"/.skarvel/events", "12", 12},
      {"/.skarvel/events", "0", 0},
      {"/.skarvel/events", "18446744073709551615", 18446744073709551615u},
      // Garbage is no id.
      {"/.skarvel/events", "", std::nullopt},
      {"/.skarvel/events", "18446744073709551616", std::nullopt},
      {"/.skarvel/events", "+3", std::nullopt},
      {"/.skarvel/events", "-3", std::nullopt},
      {"/.skarvel/events", " 3", std::nullopt},
      {"/.skarvel/events", "3 ", std::nullopt},
      {"/.skarvel/events", "3x", std::nullopt},
      {"/.skarvel/events", "0x3", std::nullopt},
      // A stream opened anew gives it in the query; the field, newer, goes first.
      {"/.skarvel/events?last=5", std::nullopt, 5},
      {"/.skarvel/events?a=1&last=5&b", std::nullopt, 5},
      {"/.skarvel/events?last=5", "9", 9},
      {"/.skarvel/events?last=5", "junk", 5},
      {"/.skarvel/events?last=five", std::nullopt, std::nullopt},
      {"/.skarvel/events?blast=5", std::nullopt, std::nullopt},
      {"/.skarvel/events?last=5#x", std::nullopt, 5},
  };
  for (const IdCase& c : ids) {
    EXPECT_EQ(events_since(c.target, c.field), c.since)
        << c.target << " " << c.field.value_or("(none)");
  }

  // Builds 4 to 7, oldest first. From build 4, builds 5 to 7 wrote b, a, then c, b: each page
  // once, in first order, gives b, a, c. From 3, build 4 also counts and gives a, b, c.
  const std::deque<BuildPages> kept = {
      {4, {"/a.htm"}}, {5, {"/b.htm", "/a.htm"}}, {6, {}}, {7, {"/c.htm", "/b.htm"}}};
  using Pages = std::optional<std::vector<std::string>>;
  struct Case {
    std::uint64_t since;
    Pages pages;
  };
  const Case cases[] = {
      {7, std::vector<std::string>{}},  // heard the last: nothing missed
      {6, std::vector<std::string>{"/c.htm", "/b.htm"}},
      {4, std::vector<std::string>{"/b.htm", "/a.htm", "/c.htm"}},
      {3, std::vector<std::string>{"/a.htm", "/b.htm", "/c.htm"}},
      {2, std::nullopt},  // build 3 is no longer known
      {0, std::nullopt},
      {8, std::nullopt},  // of another run of the server
  };
  for (const Case& c : cases)
    EXPECT_EQ(pages_since(c.since, 7, kept), c.pages) << c.since;
  // Heard the last build, with nothing kept: nothing missed, which is an empty list rather than
  // every page.
  EXPECT_EQ(pages_since(0, 0, {}), Pages(std::vector<std::string>{}));
  // Build 2 was missed and is not kept, so every page is to be reloaded.
  EXPECT_EQ(pages_since(1, 2, {}), Pages());
}

// Only the script's text is searched: the worker path and the events path must appear in it, and
// no HTML-writing call may.
TEST(HttpRules, LiveScriptListensOnTheEventsPathAndWritesTextOnly) {
  const std::string_view script = live_script();
  const std::string listens = "new EventSource(\"" + std::string(events_path);
  // Through the shared worker, and on its own where a browser has none.
  EXPECT_NE(script.find("new SharedWorker(\"" + std::string(live_worker_path) + "\")"),
            std::string_view::npos);
  EXPECT_NE(script.find(listens), std::string_view::npos);
  EXPECT_NE(live_worker().find(listens), std::string_view::npos);
  EXPECT_EQ(script.find("innerHTML"), std::string_view::npos);
  EXPECT_EQ(script.find("insertAdjacentHTML"), std::string_view::npos);
  EXPECT_EQ(script.find("document.write"), std::string_view::npos);
  // The tag carries the build number in data-build beside the script path.
  EXPECT_EQ(live_script_tag(12),
            "<script src=\"" + std::string(live_script_path) + "\" data-build=\"12\"></script>");
}

}  // namespace
}  // namespace skarvel
