#include "links/link_check.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/ascii.h"
#include "links/page_encoding.h"

namespace skarvel {

namespace {

constexpr bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_scheme_byte(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The C0 controls and the space, which a URL loses at both ends.
constexpr bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

bool is_top(std::string_view fragment) {
  return fragment.size() == 3 && ends_with_ascii_nocase(fragment, "top");
}

// The value as a warning quotes it: on one line, and not endless.
std::string quoted(std::string_view value) {
  std::string text(cut_text(value, 255, true));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return "'" + text + "'";
}

using Anchors = std::unordered_set<std::string>;

// The anchors of a page that no run of this invocation wrote, read from the disk.
class DiskAnchors final : public HtmlSink {
 public:
  void take(const HtmlItem& item) override {
    if (item.kind == HtmlItemKind::Anchor && item.in_document && !item.cut) {
      anchors.emplace(item.value);
    }
  }
  Anchors anchors;
};

// The anchors of a page on the disk, read in its own encoding: the one it declares, else UTF-8
// where its bytes are UTF-8 and windows-1252 where they are not (a second reading).
Anchors read_anchors(FileSystem& fs, const std::string& name) {
  for (const PageEncoding guess : {PageEncoding::Utf8, PageEncoding::Windows1252}) {
    Opened<ByteSource> opened = fs.open_for_reading(name);
    if (opened.file == nullptr) return {};
    DiskAnchors sink;
    HtmlScanner scanner(sink);
    std::string head;
    char buffer[16 * 1024];
    int error_number = 0;
    std::ptrdiff_t got = 0;
    while (head.size() < encoding_head &&
           (got = opened.file->read(buffer, sizeof buffer, error_number)) > 0) {
      head.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t mark = 0;
    const std::optional<PageEncoding> declared = declared_encoding(head, mark);
    PageDecoder decoder(declared.value_or(guess));
    Utf8Check check;
    std::string decoded;
    const auto scan = [&](std::string_view bytes) {
      if (!declared.has_value()) check.feed(bytes);
      decoded.clear();
      decoder.decode(bytes, decoded);
      scanner.feed(decoded);
    };
    scan(std::string_view(head).substr(mark));
    while (got > 0 && (got = opened.file->read(buffer, sizeof buffer, error_number)) > 0)
      scan(std::string_view(buffer, static_cast<std::size_t>(got)));
    decoded.clear();
    decoder.finish(decoded);
    scanner.feed(decoded);
    scanner.finish();
    opened.file->close();
    if (declared.has_value() || check.valid_at_end() || guess != PageEncoding::Utf8) {
      return std::move(sink.anchors);
    }
  }
  return {};
}

// What a link's path leads to: a file, by the name that reached it (a folder's index file), or
// why it leads nowhere.
struct Target {
  std::string name;
  std::optional<FileId> id;
  std::string missing;  // empty when the file is there
};

// Whether the folder `folder`, reached through a symbolic link, lies outside the site's folder
// `top`: its real parents, each reached by "..", which the system takes from where a link
// leads, never meet that folder before the top of the disk. Where the system gives no identities
// to folders, nothing leads out.
bool leads_out(FileSystem& fs, std::string folder, const std::string& top) {
  const std::optional<FileStamp> root = fs.stamp(top);
  if (!root.has_value()) return false;
  std::optional<FileStamp> here = fs.stamp(folder);
  // A name grows by 3 bytes a step: no path of a disk is that deep.
  for (int step = 0; here.has_value() && step < 1024; ++step) {
    if (here->id == root->id) return false;
    folder += "/..";
    const std::optional<FileStamp> up = fs.stamp(folder);
    if (up.has_value() && up->id == here->id) return true;
    here = up;
  }
  return false;
}

// What the server says of a file that is itself a link: it refuses one that leads out of the
// site's folder `top`, or to a name inside it that starts with a dot. Where the system tells no
// real paths, nothing is refused.
ServeRefusal link_refusal(FileSystem& fs, const std::string& name, const std::string& top) {
  if (fs.replaceable(name)) return ServeRefusal::None;
  const std::optional<std::string> real = fs.real_path(name);
  const std::optional<std::string> root = fs.real_path(top);
  if (!real.has_value() || !root.has_value()) return ServeRefusal::None;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  const bool root_ends = !root->empty() && separator(root->back());
  if (!real->starts_with(*root) || real->size() == root->size() ||
      (!root_ends && !separator((*real)[root->size()]))) {
    return ServeRefusal::OutsideFolder;
  }
  for (std::size_t at = root->size(); at < real->size(); ++at) {
    if (real->at(at) == '.' && separator(real->at(at - 1))) return ServeRefusal::OutsideFolder;
  }
  return ServeRefusal::None;
}

std::string refused(ServeRefusal refusal) {
  return "is refused by --serve: " + std::string(refusal_reason(refusal));
}

// `top` is the site's folder ("." by default), which `path` starts with.
Target find_target(FileSystem& fs, const LinkPath& path, const std::string& top) {
  if (path.refusal != ServeRefusal::None) return {path.name, std::nullopt, refused(path.refusal)};
  const bool is_folder = fs.is_folder(path.name);
  // "page.htm/" names no file, as "page.htm" does.
  const std::optional<FileId> id = is_folder || path.folder ? std::nullopt : fs.identity(path.name);
  if (!is_folder && !id.has_value() &&
      (path.folder ||
       (!fs.stamp(path.name).has_value() && !fs.pipe_identity(path.name).has_value()))) {
    return {path.name, std::nullopt, "does not exist"};
  }
  if (path.served) {
    // The server serves what a name leads to only inside its folder: each folder on the way that
    // is a link is followed.
    const std::size_t from = top == "." ? 0 : name_inside(top, "").size() - 1;
    for (std::size_t slash = from; slash != std::string::npos;) {
      slash = path.name.find('/', slash + 1);
      const std::string folder = path.name.substr(0, slash);
      if (!fs.is_folder(folder)) break;
      if (!fs.replaceable(folder) && leads_out(fs, folder, top)) {
        return {path.name, std::nullopt, refused(ServeRefusal::OutsideFolder)};
      }
    }
  }
  if (id.has_value()) {
    if (path.served) {
      if (const ServeRefusal refusal = link_refusal(fs, path.name, top);
          refusal != ServeRefusal::None) {
        return {path.name, std::nullopt, refused(refusal)};
      }
    }
    return {path.name, id, {}};
  }
  if (!is_folder) {
    return {path.name, std::nullopt,
            path.served ? refused(ServeRefusal::NotRegularFile) : "is not a regular file"};
  }
  const std::string folder = path.name == "." ? "" : path.name + "/";
  for (const char* index : {"index.htm", "index.html"}) {
    if (std::optional<FileId> index_id = fs.identity(folder + index)) {
      if (path.served) {
        if (const ServeRefusal refusal = link_refusal(fs, folder + index, top);
            refusal != ServeRefusal::None) {
          return {path.name, std::nullopt, refused(refusal)};
        }
      }
      return {folder + index, index_id, {}};
    }
  }
  return {path.name, std::nullopt, "is a folder with no index.htm or index.html"};
}

}  // namespace

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<LocalLink> local_link(std::string_view value) {
  while (!value.empty() && is_c0_or_space(value.front()))
    value.remove_prefix(1);
  while (!value.empty() && is_c0_or_space(value.back()))
    value.remove_suffix(1);
  std::string url;
  url.reserve(value.size());
  for (const char c : value) {
    // Tabs and line ends inside a URL are dropped; a backslash is a slash.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    url.push_back(c == '\\' ? '/' : c);
  }
  if (url.empty()) return std::nullopt;
  if (is_ascii_alpha(url[0])) {
    std::size_t i = 1;
    while (i < url.size() && is_scheme_byte(url[i]))
      ++i;
    if (i < url.size() && url[i] == ':') return std::nullopt;
  }
  if (url.starts_with("//")) return std::nullopt;
  LocalLink link;
  std::string_view rest = url;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    link.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
    rest = rest.substr(0, query);
  }
  link.path = std::string(rest);
  return link;
}

namespace {

constexpr bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// 1 for a "." segment, 2 for "..", 0 for any other: a browser reads "%2e" as a dot there.
int dots(std::string_view segment) {
  int count = 0;
  for (std::size_t i = 0; i < segment.size(); ++count) {
    if (count == 2) return 0;
    if (segment[i] == '.') {
      ++i;
    } else if (segment.substr(i, 2) == "%2" && i + 2 < segment.size() &&
               (segment[i + 2] | 0x20) == 'e') {
      i += 3;
    } else {
      return 0;
    }
  }
  return count;
}

// The segments of `path` between its separators, `separators` among "/\\".
std::vector<std::string_view> segments_of(std::string_view path, const char* separators) {
  std::vector<std::string_view> segments;
  for (std::size_t from = 0;;) {
    const std::size_t end = path.find_first_of(separators, from);
    segments.push_back(path.substr(from, end - from));
    if (end == std::string_view::npos) return segments;
    from = end + 1;
  }
}

}  // namespace

LinkPath link_path(std::string_view page, std::string_view path) {
  LinkPath result;
  // The disk's top that an absolute page name starts with: "/", or a drive's "C:/".
  std::string_view top;
  if (!page.empty() && is_separator(page[0])) {
    top = page.substr(0, 1);
  } else if (page.size() >= 2 && page[1] == ':' && is_ascii_alpha(page[0])) {
    top = page.substr(0, page.size() > 2 && is_separator(page[2]) ? 3 : 2);
  }
  // Each segment, and whether it is still as written in a URL (%-escapes kept).
  std::vector<std::pair<std::string_view, bool>> segments;
  bool climbs = false;  // the page's folder lies above the folder the program runs in
  if (path.starts_with('/')) {
    // The site's root, the folder the program runs in, for every page.
    path.remove_prefix(1);
    top = {};
  } else {
    const std::size_t slash = page.find_last_of("/\\");
    const std::string_view folder = slash == std::string_view::npos || slash < top.size()
                                        ? std::string_view{}
                                        : page.substr(top.size(), slash - top.size());
    for (const std::string_view segment : segments_of(folder, "/\\")) {
      if (segment.empty() || segment == ".") continue;
      if (segment != "..") {
        segments.emplace_back(segment, false);
      } else if (!segments.empty() && segments.back().first != "..") {
        segments.pop_back();
      } else if (top.empty()) {
        segments.emplace_back(segment, false);
        climbs = true;
      }
    }
  }
  result.served = top.empty() && !climbs;
  const std::vector<std::string_view> link = segments_of(path, "/");
  for (std::size_t i = 0; i < link.size(); ++i) {
    const bool last = i + 1 == link.size();
    const int dot_count = dots(link[i]);
    if (dot_count == 0 && !link[i].empty()) {
      segments.emplace_back(link[i], true);
      continue;
    }
    if (dot_count == 0 && !last) {
      segments.emplace_back(link[i], true);  // "a//b": an empty name, which the server refuses
      continue;
    }
    result.folder = last;
    if (dot_count < 2) continue;
    // A served page's ".." stops at the root, as a URL's does; the disk's at its top.
    if (!segments.empty() && segments.back().first != "..") {
      segments.pop_back();
    } else if (!result.served && top.empty()) {
      segments.emplace_back("..", false);
    }
  }
  result.name = top;
  std::string decoded;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto [segment, as_written] = segments[i];
    if (i > 0) result.name += '/';
    ServeRefusal refusal = ServeRefusal::None;
    if (!as_written) {
      decoded = segment;
      if (result.served) refusal = segment_refusal(decoded);
    } else if (result.served) {
      refusal = read_segment(segment, decoded);
    } else {
      decoded = percent_decoded(segment);
    }
    // The server answers the first path that no browser sends for a file (400) before a file it
    // does not serve (403).
    if (refusal != ServeRefusal::None &&
        (result.refusal == ServeRefusal::None ||
         (refusal_status(refusal) == 400 && refusal_status(result.refusal) != 400))) {
      result.refusal = refusal;
    }
    result.name += decoded;
  }
  if (result.name.empty()) result.name = ".";
  return result;
}

std::uint32_t RunLinks::file_index(std::string_view file) {
  if (last_file < files.size() && files[last_file] == file) return last_file;
  for (std::size_t i = files.size(); i-- > 0;) {
    if (files[i] == file) return last_file = static_cast<std::uint32_t>(i);
  }
  files.emplace_back(file);
  return last_file = static_cast<std::uint32_t>(files.size() - 1);
}

std::uint32_t LinkValues::index(std::string_view value) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto at = indexes_.find(value); at != indexes_.end()) return at->second;
  const auto index = static_cast<std::uint32_t>(values_.size());
  indexes_.emplace(values_.emplace_back(value), index);
  return index;
}

void PageLinks::take(std::string_view bytes) {
  // A page its run has ended takes nothing more.
  if (scanner_ == nullptr) return;
  const RunLocation& at = run_.location;
  if (lines_.empty() || lines_.back().line != at.line ||
      run_.files[lines_.back().file] != at.file) {
    lines_.push_back({offset_, run_.file_index(at.file), at.line});
  }
  scanner_->feed(bytes);
  offset_ += bytes.size();
  const std::uint64_t from = scanner_->pending_from();
  std::size_t gone = 0;
  while (gone + 1 < lines_.size() && lines_[gone + 1].offset <= from)
    ++gone;
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(gone));
}

void PageLinks::take(const HtmlItem& item) {
  // A value longer than the scanner keeps is no name a page or an id has.
  if (item.cut || item.value.empty()) return;
  if (item.kind == HtmlItemKind::Anchor) {
    // What a template holds, or a tag the browser drops, is no place to go to.
    if (item.in_document) anchors.emplace(item.value);
  } else if (item.kind == HtmlItemKind::Link) {
    auto line = lines_.rbegin();
    while (line + 1 != lines_.rend() && line->offset > item.offset)
      ++line;
    links.push_back({run_.values.index(item.value), line->file, line->line});
  }
}

void PageLinks::finish() {
  if (scanner_ == nullptr) return;
  scanner_->finish();
  scanner_.reset();
  lines_ = {};
  links.shrink_to_fit();
}

void SiteLinks::finish_run(std::size_t run) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A run's own pages, not every page of the site: a build of many scripts stays linear.
  if (const auto at = run_links_.find(run); at != run_links_.end()) {
    for (PageLinks* page : at->second->pages)
      page->finish();
  }
}

RunLinks& SiteLinks::start_run(std::size_t run, const RunLocation& location) {
  const std::lock_guard<std::mutex> lock(mutex_);
  RunLinks& links = runs_
                        .emplace_back(std::piecewise_construct, std::forward_as_tuple(run),
                                      std::forward_as_tuple(*this, run, location, values_))
                        .second;
  run_links_[run] = &links;
  return links;
}

ByteTap& RunLinks::page_created(std::string_view name, std::string_view system_name, FileId id) {
  return site.page_created(run, name, system_name, id);
}

PageLinks& SiteLinks::page_created(std::size_t run, std::string_view name,
                                   std::string_view system_name, FileId id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  RunLinks* links = run_links_.at(run);
  const auto [known, added] = by_id_.try_emplace(id, nullptr);
  if (!added && &known->second->run() == links) return *known->second;
  pages_.push_back(
      {run, std::make_unique<PageLinks>(*links, std::string(name), std::string(system_name), id)});
  links->pages.push_back(pages_.back().links.get());
  // Of two runs' pages on one file (which the runs refuse), the first keeps the anchors.
  if (added) known->second = pages_.back().links.get();
  return *pages_.back().links;
}

std::vector<LinkWarning> SiteLinks::check(FileSystem& fs) {
  for (Page& page : pages_)
    page.links->finish();
  std::stable_sort(pages_.begin(), pages_.end(),
                   [](const Page& a, const Page& b) { return a.run < b.run; });
  std::unordered_map<FileId, Anchors, FileIdHash> on_disk;
  std::unordered_map<std::string, Target> targets;
  std::vector<LinkWarning> warnings;
  // Under --out, the pages' names start with its folder, and the links are resolved in it.
  const std::string prefix = top_.empty() ? std::string() : name_inside(top_, "");
  const std::string top = top_.empty() ? std::string(".") : top_;
  // A link of an include file breaks in every page that includes it: it is told once, with the
  // first page and how many others (by the warning's text without its page).
  std::unordered_map<std::string, std::size_t> told;
  struct Pages {
    const PageLinks* first;
    const PageLinks* last;  // a page's links come together: a page counts once
    std::size_t others;
  };
  std::vector<Pages> pages_of;  // of each warning
  // What the fragment of a link to the file `name` (`id`) comes to: empty when it is fine.
  auto fragment_problem = [&](const std::string& name, const FileId& id,
                              const std::optional<std::string>& fragment) -> std::string {
    if (!fragment.has_value() || fragment->empty() || is_top(*fragment)) return {};
    const Anchors* anchors = nullptr;
    if (const auto it = by_id_.find(id); it != by_id_.end()) {
      anchors = &it->second->anchors;
    } else if (ends_with_ascii_nocase(name, ".htm") || ends_with_ascii_nocase(name, ".html")) {
      auto [it_disk, added] = on_disk.try_emplace(id);
      if (added) it_disk->second = read_anchors(fs, name);
      anchors = &it_disk->second;
    }
    if (anchors == nullptr || anchors->count(*fragment) != 0 ||
        anchors->count(percent_decoded(*fragment)) != 0) {
      return {};
    }
    return "has no anchor " + quoted(*fragment);
  };
  // A value leads to the same place from every page of one folder (a menu's links from every
  // page that includes it): each value is resolved once per folder, not once per link.
  struct Resolved {
    bool local = false;
    bool own = false;           // a link to the page itself ("#x"), which each page answers
    std::uint32_t problem = 0;  // of a link elsewhere: in `problems`, 0 when it is fine
  };
  std::vector<std::string> problems(1);
  std::unordered_map<std::string, std::uint64_t> folders;
  std::unordered_map<std::uint64_t, Resolved> resolved;
  for (const Page& page : pages_) {
    if (left_out_.count(page.run) != 0) continue;
    const PageLinks& links = *page.links;
    const RunLinks& run = links.run();
    const std::string& page_name = links.system_name;
    const std::size_t slash = page_name.find_last_of("/\\");
    const std::string folder = slash != std::string::npos ? page_name.substr(0, slash + 1)
                               : page_name.size() >= 2 && page_name[1] == ':'
                                   ? page_name.substr(0, 2)
                                   : std::string();
    const std::uint64_t folder_number = folders.try_emplace(folder, folders.size()).first->second
                                        << 32;
    for (const FoundLink& found : links.links) {
      const auto [at, added] = resolved.try_emplace(folder_number | found.value);
      Resolved& outcome = at->second;
      const std::string& value = values_[found.value];
      if (added) {
        const std::optional<LocalLink> link = local_link(value);
        outcome.local = link.has_value();
        outcome.own = link.has_value() && link->path.empty();
        if (link.has_value() && !outcome.own) {
          // Many folders link to the same few targets: each name is looked up once.
          LinkPath path = link_path(
              std::string_view(page_name).substr(page_name.starts_with(prefix) ? prefix.size() : 0),
              link->path);
          if (!prefix.empty()) path.name = path.name == "." ? top_ : prefix + path.name;
          std::string key = path.name;
          key += {'\0', static_cast<char>(path.folder), static_cast<char>(path.served),
                  static_cast<char>(path.refusal)};
          auto [target, new_target] = targets.try_emplace(std::move(key));
          if (new_target) target->second = find_target(fs, path, top);
          const Target& found_target = target->second;
          std::string problem =
              !found_target.missing.empty()
                  ? found_target.missing
                  : fragment_problem(found_target.name, *found_target.id, link->fragment);
          if (!problem.empty()) {
            outcome.problem = static_cast<std::uint32_t>(problems.size());
            problems.push_back(std::move(problem));
          }
        }
      }
      if (!outcome.local || (!outcome.own && outcome.problem == 0)) continue;
      const std::string what =
          outcome.own ? fragment_problem(page_name, links.id, local_link(value)->fragment)
                      : problems[outcome.problem];
      if (what.empty()) continue;
      std::string text = "link target " + quoted(value) + " " + what;
      const std::string& file = run.files[found.file];
      std::string key = file;
      key += '\0';
      key += std::to_string(found.line);
      key += '\0';
      key += text;
      const auto [told_at, first] = told.try_emplace(std::move(key), warnings.size());
      if (!first) {
        Pages& pages = pages_of[told_at->second];
        if (pages.last != &links) ++pages.others;
        pages.last = &links;
        continue;
      }
      warnings.push_back({page.run, file, found.line, std::move(text)});
      pages_of.push_back({&links, &links, 0});
    }
  }
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const std::size_t others = pages_of[i].others;
    std::string& text = warnings[i].text;
    text += " (in " + pages_of[i].first->name;
    if (others > 0) {
      text += " and " + std::to_string(others) + (others == 1 ? " other page" : " other pages");
    }
    text += ")";
  }
  return warnings;
}

}  // namespace skarvel
