/*
 * Tests the link checker from its smallest pieces up: how local_link splits an href value, how
 * link_path resolves a link against its page, how PageLinks ties each link to the script line that
 * began its tag, and how SiteLinks checks every page's links against the pages of all runs and an
 * in-memory file system. The table-driven tests stream the failing row's input beside each
 * expectation, so a failure names its own row.
 */
#include "links/link_check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_file_system.h"

namespace skarvel {
namespace {

// Rows show the edges: whitespace around the value is trimmed and a tab or newline inside it is
// dropped ("a\t.h\ntm" gives "a.htm"), "#" gives an empty path with an empty fragment, and "?only"
// gives an empty path with no fragment.
TEST(LocalLink, SplitsWhatABrowserWouldFetchAndLeavesTheRest) {
  struct Case {
    std::string_view value;
    // A row with no path expects local_link to return nothing, and its fragment is then not
    // compared.
    std::optional<std::string_view> path;  // none: not a local link
    std::optional<std::string_view> fragment;
  };
  const Case cases[] = {
      {"about.htm", "about.htm", std::nullopt},
      {"  sub/a.htm?x=1#team \n", "sub/a.htm", "team"},
      {"a%20b%2fc.htm#x%20y", "a%20b%2fc.htm", "x%20y"},  // as written
      {"bad%zz%4", "bad%zz%4", std::nullopt},
      {"#", "", ""},
      {"?only", "", std::nullopt},
      {"sub\\a.htm", "sub/a.htm", std::nullopt},
      {"a\t.h\ntm", "a.htm", std::nullopt},
      {"/root.htm", "/root.htm", std::nullopt},
      {"http://example.org/a.htm", std::nullopt, std::nullopt},
      {"MailTo:me@example.org", std::nullopt, std::nullopt},
      {"a+b-c.d:x", std::nullopt, std::nullopt},  // any scheme
      {"//host/a.htm", std::nullopt, std::nullopt},
      {"\\\\host\\a.htm", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" \t", std::nullopt, std::nullopt},
      {"1a:b", "1a:b", std::nullopt},  // a scheme starts with a letter
      {"./a:b.htm", "./a:b.htm", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<LocalLink> link = local_link(c.value);
    // ASSERT rather than EXPECT: the test must stop before the dereference of c.path below when a
    // link was found that the row says should not exist.
    ASSERT_EQ(link.has_value(), c.path.has_value()) << c.value;
    if (!link.has_value()) continue;
    EXPECT_EQ(link->path, *c.path) << c.value;
    EXPECT_EQ(link->fragment, c.fragment) << c.value;
  }
}

// A served page's link is a URL of the site: its dot segments go before the disk is asked, and
// never above the root; a page outside the folder is opened from the disk, where ".." climbs on.
TEST(LinkPath, IsResolvedAsABrowserResolvesIt) {
  using enum ServeRefusal;
  // One row per resolution: the page's name as it reached the file system, the link's path as
  // written, and the expected LinkPath fields.
  struct Case {
    std::string_view page;
    std::string_view path;
    std::string_view name;
    bool folder;
    bool served;
    ServeRefusal refusal;
  };
  // Rows cover served pages first, then refusals, then pages outside the folder. "/srv/page.htm"
  // linking "/x.htm" is served: a root-relative path leads to the site's root whatever the page's
  // own name.
  const Case cases[] = {
      {"index.htm", "a.htm", "a.htm", false, true, None},
      {"sub/page.htm", "a.htm", "sub/a.htm", false, true, None},
      {"sub\\page.htm", "a.htm", "sub/a.htm", false, true, None},
      {"./sub//page.htm", "../a.htm", "a.htm", false, true, None},
      {"index.htm", "nonexist/../x.htm", "x.htm", false, true, None},
      {"index.htm", "linkdir/./../x.htm", "x.htm", false, true, None},
      {"sub/page.htm", "../../../x.htm", "x.htm", false, true, None},
      {"sub/page.htm", "%2e%2E/x.htm", "x.htm", false, true, None},
      {"sub/page.htm", ".%2e/%2e/x.htm", "x.htm", false, true, None},
      {"sub/page.htm", "...", "sub/...", false, true, DotName},
      {"sub/page.htm", ".", "sub", true, true, None},
      {"sub/page.htm", "..", ".", true, true, None},
      {"sub/page.htm", "x/", "sub/x", true, true, None},
      {"sub/page.htm", "/a.htm", "a.htm", false, true, None},
      {"sub/page.htm", "/", ".", true, true, None},
      {"index.htm", "a%20b.htm", "a b.htm", false, true, None},
      // What the server refuses; a path no browser sends for a file before a file not served.
      {"index.htm", ".hidden", ".hidden", false, true, DotName},
      {".drafts/page.htm", "a.htm", ".drafts/a.htm", false, true, DotName},
      {"index.htm", ".git/../a.htm", "a.htm", false, true, None},
      {"index.htm", "sub%2fa.txt", "sub/a.txt", false, true, EscapedSlash},
      {"index.htm", ".x/a%2Fb", ".x/a/b", false, true, EscapedSlash},
      {"index.htm", "a//b.htm", "a//b.htm", false, true, EmptySegment},
      {"index.htm", "a%zz.htm", "", false, true, BrokenEscape},
      {"index.htm", "a%5Cb.htm", "a\\b.htm", false, true, Backslash},
      {"index.htm", "./c:x.htm", "c:x.htm", false, true, Colon},
      // Pages outside the folder.
      {"../out/page.htm", "../x.htm", "../x.htm", false, false, None},
      {"../out/page.htm", "../../x/../y.htm", "../../y.htm", false, false, None},
      {"../out/page.htm", ".hidden/a%2fb", "../out/.hidden/a/b", false, false, None},
      {"/srv/site/page.htm", "../../../x.htm", "/x.htm", false, false, None},
      {"/srv/page.htm", "/x.htm", "x.htm", false, true, None},
      {"C:/site/page.htm", "../x.htm", "C:/x.htm", false, false, None},
  };
  for (const Case& c : cases) {
    const LinkPath path = link_path(c.page, c.path);
    // A broken escape leaves the name unread.
    if (c.refusal != BrokenEscape) {
      EXPECT_EQ(path.name, c.name) << c.page << " " << c.path;
    }
    EXPECT_EQ(path.folder, c.folder) << c.page << " " << c.path;
    EXPECT_EQ(path.served, c.served) << c.page << " " << c.path;
    EXPECT_EQ(path.refusal, c.refusal) << c.page << " " << c.path;
  }
}

// A page written by script lines, in pieces of any size: each link is told at the line whose
// bytes held its tag's '<'.
TEST(PageLinks, TellsTheLineThatBeganTheTagWhateverThePieces) {
  // A script line: the file and line number that wrote the bytes, and the bytes themselves.
  struct Line {
    std::string_view file;
    std::uint16_t number;
    std::string_view bytes;
  };
  const Line lines[] = {
      {"s.txt", 1, "<p>text <a href=\"one.htm\">"},
      {"s.txt", 2, "<a\r\n"},
      {"menu.inc", 1, " href=\"two.htm\">"},
      {"s.txt", 4, "<!-- <a href=\"no.htm\"> -->"},
      {"s.txt", 5, "<img\r\n"},
      {"s.txt", 6, "alt=x\r\n"},
      {"s.txt", 7, " src=three.png id=here>"},
  };
  // A piece size of 1 splits every tag across calls to take, 3 splits them unevenly, and 1000
  // keeps each line whole; the found links must be the same for each.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
    // A fresh location and site for each piece size, so no file index or link value carries over
    // from the last round.
    RunLocation location;
    SiteLinks site;
    const RunLinks& run = site.start_run(0, location);
    PageLinks& page = site.page_created(0, "p.htm", "p.htm", FileId{1, 1});
    for (const Line& line : lines) {
      // The location is set before the line's bytes are taken, since the run reads it as the bytes
      // arrive.
      location.file = line.file;
      location.line = line.number;
      for (std::size_t at = 0; at < line.bytes.size(); at += piece)
        page.take(line.bytes.substr(at, piece));
    }
    // A tag cut short by the page's end would hold no link; here every tag is closed.
    page.finish();
    std::vector<std::string> found;
    // Each link is printed as "file:line value" from the run's file table and the shared value
    // table.
    for (const FoundLink& link : page.links) {
      found.push_back(run.files[link.file] + ":" + std::to_string(link.line) + " " +
                      run.values[link.value]);
    }
    EXPECT_EQ(found,
              (std::vector<std::string>{"s.txt:1 one.htm", "s.txt:2 two.htm", "s.txt:5 three.png"}))
        << "pieces of " << piece;
    EXPECT_EQ(page.anchors.count("here"), 1u);
  }
}

// Page a (run 0) links to page b (run 1), whose anchors come from the bytes it took, and to files
// known only to the file system, whose anchors come from their contents.
TEST(SiteLinks, ChecksAgainstThePagesOfEveryRunAndTheDisk) {
  testing::MemoryFileSystem fs;
  fs.folders.insert("sub");
  fs.folders.insert("bare");
  fs.files["a.htm"] = "";
  fs.files["b.htm"] = "";
  fs.files["sub/index.html"] = "<p id=x>";
  fs.files["old.html"] = "<a name=kept></a>";
  fs.files["x.htm"] = "";
  fs.files[".hidden"] = "";
  fs.files["sub/a.txt"] = "";
  RunLocation location{"s.txt", 3, true, {}};
  SiteLinks site;
  site.start_run(0, location);
  site.start_run(1, location);
  // The pages take the file system's identities, so a link that resolves to a.htm or b.htm finds
  // the page record and its anchors rather than reading the disk.
  const FileId a = *fs.identity("a.htm");
  const FileId b = *fs.identity("b.htm");
  PageLinks& page_a = site.page_created(0, "a.htm", "a.htm", a);
  PageLinks& page_b = site.page_created(1, "b.htm", "b.htm", b);
  // The second id holds two non-ASCII bytes, the same bytes the link "caf%C3%A9" escapes, so that
  // link must match.
  page_b.take("<h1 id=b1><h2 id='caf\xC3\xA9'>");
  // The top of a page needs no anchor, in any case; a fragment may be %-escaped.
  page_a.take(
      "<a href=b.htm#b1><a href=b.htm#b2><a href=sub/#x><a href=sub#y><a href=bare/>"
      "<a href=old.html#kept><a href=old.html#gone><a href=gone.htm>"
      "<a href=b.htm#top><a href=b.htm#ToP><a href=b.htm#tops><a href=b.htm#caf%C3%A9>"
      "<a href=nonexist/../x.htm><a href=sub/../../b.htm#b1><a href=.hidden><a href=sub%2fa.txt>");
  // Links with no warning: b.htm#b1, sub/#x (the folder's index.html holds id x), #top in any
  // case, the escaped fragment, "nonexist/../x.htm", and "sub/../../b.htm#b1", whose second ".."
  // stops at the root.
  const std::vector<LinkWarning> warnings = site.check(fs);
  std::vector<std::string> texts;
  for (const LinkWarning& w : warnings)
    texts.push_back(std::to_string(w.run) + " " + w.file + ":" + std::to_string(w.line) + " " +
                    w.text);
  // The warnings follow the order of the links in page a; "sub#y" still finds the folder's index
  // and fails only on its anchor, while "bare/" has no index at all.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "0 s.txt:3 link target 'b.htm#b2' has no anchor 'b2' (in a.htm)",
                       "0 s.txt:3 link target 'sub#y' has no anchor 'y' (in a.htm)",
                       "0 s.txt:3 link target 'bare/' is a folder with no index.htm or "
                       "index.html (in a.htm)",
                       "0 s.txt:3 link target 'old.html#gone' has no anchor 'gone' (in a.htm)",
                       "0 s.txt:3 link target 'gone.htm' does not exist (in a.htm)",
                       "0 s.txt:3 link target 'b.htm#tops' has no anchor 'tops' (in a.htm)",
                       "0 s.txt:3 link target '.hidden' is refused by --serve: a name that starts "
                       "with a dot (in a.htm)",
                       "0 s.txt:3 link target 'sub%2fa.txt' is refused by --serve: an escaped "
                       "slash (%2F) in a name (in a.htm)",
                   }));
}

}  // namespace
}  // namespace skarvel
