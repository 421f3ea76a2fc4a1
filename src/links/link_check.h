#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "io/file_system.h"
#include "io/io_status.h"
#include "io/output_file.h"
#include "links/html_scan.h"
#include "links/served_path.h"

namespace skarvel {

// A link value split as a browser reads a link with no scheme and no host.
struct LocalLink {
  std::string path;                     // as written, %-escapes kept; empty for the page itself
  std::optional<std::string> fragment;  // as written, after the '#'
};

// The local link of an href or src value: nothing for a value with a scheme ("http:",
// "mailto:"), one that names a host ("//host/x"), or an empty one. The query is dropped, and a
// backslash counts as a slash, as browsers read it.
std::optional<LocalLink> local_link(std::string_view value);

// `text` with each %-escape of two hex digits decoded to its byte.
std::string percent_decoded(std::string_view text);

// Where a link's path leads on the disk.
struct LinkPath {
  std::string name;     // for the file system: "." for the folder the program runs in
  bool folder = false;  // the path ends with a slash, or with a "." or ".." segment
  // The page lies in the folder the program runs in, which is the site's root and what --serve
  // serves: the link is a URL of that site.
  bool served = false;
  ServeRefusal refusal = ServeRefusal::None;  // what the server refuses in the path
};

// Where the link path `path` (as written) of the page `page` (its name as it reached the file
// system) leads, as a browser resolves it: taken against the page's folder, or the root for a
// path that starts with a slash, its "." and ".." segments (escaped ones too) then removed, so
// that ".." never climbs above the root, and its %-escapes decoded. A page outside that folder
// (an absolute name, or one that climbs out of it) is opened from the disk: there ".." climbs
// from its folder as far as the disk goes.
LinkPath link_path(std::string_view page, std::string_view path);

// A link a page holds, with the script line whose bytes held its tag's '<'.
struct FoundLink {
  std::uint32_t value = 0;  // in LinkValues: the pages of a site share most of their links
  std::uint32_t file = 0;   // in RunLinks::files
  LineNumber line = 0;
};

struct RunLinks;
class SiteLinks;

// Every link value of an invocation, each once, shared by the runs on every thread.
class LinkValues {
 public:
  // The value's index, which it takes when new.
  std::uint32_t index(std::string_view value);
  // Read only once the runs that add values have ended.
  const std::string& operator[](std::uint32_t index) const { return values_[index]; }

 private:
  std::mutex mutex_;
  std::deque<std::string> values_;  // a deque: the index's views stay valid as it grows
  std::unordered_map<std::string_view, std::uint32_t> indexes_;
};

// One page file of a run, watching the bytes the file accepts: its links and anchors.
class PageLinks final : public ByteTap, public HtmlSink {
 public:
  PageLinks(RunLinks& run, std::string page_name, std::string page_system_name, FileId page_id)
      : name(std::move(page_name)),
        system_name(std::move(page_system_name)),
        id(page_id),
        run_(run) {}

  void take(std::string_view bytes) override;
  void take(const HtmlItem& item) override;
  // The page is whole: a tag its end cuts short holds no link. The scanner's memory goes.
  void finish();
  // The run that writes the page.
  const RunLinks& run() const { return run_; }

  const std::string name;         // as its d line gave it, for the warnings
  const std::string system_name;  // as it reached the file system, for its folder
  const FileId id;
  std::vector<FoundLink> links;
  std::unordered_set<std::string> anchors;

 private:
  // A line that wrote bytes from `offset` on.
  struct LineStart {
    std::uint64_t offset;
    std::uint32_t file;
    LineNumber line;
  };

  RunLinks& run_;
  std::unique_ptr<HtmlScanner> scanner_ = std::make_unique<HtmlScanner>(*this);
  std::uint64_t offset_ = 0;
  // Only the lines that an item still to come can start in: from the one of the '<' of a tag
  // being read on.
  std::vector<LineStart> lines_;
};

// The links of one run of the invocation, and the taps of its pages.
struct RunLinks final : PageTaps {
  RunLinks(SiteLinks& site_links, std::size_t run_index, const RunLocation& run_location,
           LinkValues& link_values)
      : site(site_links), run(run_index), location(run_location), values(link_values) {}

  ByteTap& page_created(std::string_view name, std::string_view system_name, FileId id) override;

  // The file's index in `files`, which takes it when new.
  std::uint32_t file_index(std::string_view file);

  SiteLinks& site;
  const std::size_t run;
  const RunLocation& location;  // of the run, read as bytes arrive
  std::vector<std::string> files;
  std::uint32_t last_file = 0;
  LinkValues& values;
  std::vector<PageLinks*> pages;  // its pages, in the order created
};

// A broken link, told at the script line that wrote it.
struct LinkWarning {
  std::size_t run = 0;
  std::string file;
  LineNumber line = 0;
  std::string text;
};

// The pages of every run of one invocation and what they link to. Runs on many threads add
// their pages at once; the check comes when they have all ended.
class SiteLinks {
 public:
  // The site's top is the folder `top` (--out's), where its pages are and root-relative links
  // lead; by default the folder the program runs in.
  explicit SiteLinks(std::string top = {}) : top_(std::move(top)) {}

  // Gives run `run` its record, watching its location `location`; call once per run, before
  // its first page.
  RunLinks& start_run(std::size_t run, const RunLocation& location);
  // The tap for the page file `id` that run `run` has just created or continued (the same tap
  // for a file it wrote before).
  PageLinks& page_created(std::size_t run, std::string_view name, std::string_view system_name,
                          FileId id);

  // The run `run` has ended with its pages closed: they are whole.
  void finish_run(std::size_t run);
  // The links of run `run`, which did not build, are not checked; its pages are still targets.
  void leave_out(std::size_t run) { left_out_.insert(run); }
  // Checks every link of every page, once the runs have all ended with their pages closed;
  // the warnings come in the order of the runs, their pages and the links in them.
  std::vector<LinkWarning> check(FileSystem& fs);

 private:
  struct Page {
    std::size_t run;
    std::unique_ptr<PageLinks> links;
  };

  const std::string top_;
  std::mutex mutex_;
  LinkValues values_;
  std::deque<std::pair<std::size_t, RunLinks>> runs_;
  std::unordered_map<std::size_t, RunLinks*> run_links_;  // the last started of each number
  std::vector<Page> pages_;
  // Each page by its file, for a page continued and for the anchors of a link's target.
  std::unordered_map<FileId, PageLinks*, FileIdHash> by_id_;
  std::unordered_set<std::size_t> left_out_;
};

}  // namespace skarvel
