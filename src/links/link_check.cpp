#include "links/link_check.h"

#include <algorithm>
#include <unordered_map>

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

bool ends_with_ascii_nocase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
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
    if (item.kind == HtmlItemKind::Anchor && !item.cut) anchors.emplace(item.value);
  }
  Anchors anchors;
};

Anchors read_anchors(FileSystem& fs, const std::string& name) {
  DiskAnchors sink;
  Opened<ByteSource> opened = fs.open_for_reading(name);
  if (opened.file == nullptr) return {};
  HtmlScanner scanner(sink);
  char buffer[16 * 1024];
  int error_number = 0;
  for (std::ptrdiff_t got; (got = opened.file->read(buffer, sizeof buffer, error_number)) > 0;) {
    scanner.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  scanner.finish();
  opened.file->close();
  return std::move(sink.anchors);
}

// What a link's path leads to: a file, by the name that reached it (a folder's index file), or
// why it leads nowhere.
struct Target {
  std::string name;
  std::optional<FileId> id;
  const char* missing = nullptr;
};

Target find_target(FileSystem& fs, const std::string& path) {
  if (!fs.is_folder(path)) {
    const std::optional<FileId> id = fs.identity(path);
    if (!id.has_value()) return {path, id, "does not exist"};
    return {path, id};
  }
  const std::string folder = path.ends_with('/') ? path : path + "/";
  for (const char* index : {"index.htm", "index.html"}) {
    if (std::optional<FileId> id = fs.identity(folder + index)) return {folder + index, id};
  }
  return {path, std::nullopt, "is a folder with no index.htm or index.html"};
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
  link.path = percent_decoded(rest);
  return link;
}

std::string link_path(std::string_view page, std::string_view path) {
  if (path.starts_with('/')) {
    while (path.starts_with('/'))
      path.remove_prefix(1);
    return path.empty() ? "." : std::string(path);
  }
  const std::size_t slash = page.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? std::string_view{}
                                                   : page.substr(0, slash + 1));
  name += path;
  return name;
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
    anchors.emplace(item.value);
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
  for (Page& page : pages_) {
    if (page.run == run) page.links->finish();
  }
}

RunLinks& SiteLinks::start_run(std::size_t run, const RunLocation& location) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return runs_
      .emplace_back(std::piecewise_construct, std::forward_as_tuple(run),
                    std::forward_as_tuple(*this, run, location, values_))
      .second;
}

ByteTap& RunLinks::page_created(std::string_view name, std::string_view system_name, FileId id) {
  return site.page_created(run, name, system_name, id);
}

PageLinks& SiteLinks::page_created(std::size_t run, std::string_view name,
                                   std::string_view system_name, FileId id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  RunLinks* links = nullptr;
  for (auto& [index, run_links] : runs_) {
    if (index == run) links = &run_links;
  }
  const auto [known, added] = by_id_.try_emplace(id, nullptr);
  if (!added && &known->second->run() == links) return *known->second;
  pages_.push_back(
      {run, std::make_unique<PageLinks>(*links, std::string(name), std::string(system_name), id)});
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
  for (const Page& page : pages_) {
    const PageLinks& links = *page.links;
    const RunLinks& run = links.run();
    for (const FoundLink& found : links.links) {
      const std::string& value = values_[found.value];
      const std::optional<LocalLink> link = local_link(value);
      if (!link.has_value()) continue;
      auto warn = [&](std::string what) {
        warnings.push_back(
            {page.run, run.files[found.file], found.line,
             "link target " + quoted(value) + " " + what + " (in " + links.name + ")"});
      };
      std::string name = links.system_name;
      std::optional<FileId> id = links.id;
      if (!link->path.empty()) {
        // Many pages link to the same few targets: each name is looked up once.
        auto [target, added] = targets.try_emplace(link_path(links.system_name, link->path));
        if (added) target->second = find_target(fs, target->first);
        const Target& found_target = target->second;
        if (found_target.missing != nullptr) {
          warn(found_target.missing);
          continue;
        }
        name = found_target.name;
        id = found_target.id;
      }
      const std::optional<std::string>& fragment = link->fragment;
      if (!fragment.has_value() || fragment->empty() || is_top(*fragment)) continue;
      const Anchors* anchors = nullptr;
      if (const auto it = by_id_.find(*id); it != by_id_.end()) {
        anchors = &it->second->anchors;
      } else if (ends_with_ascii_nocase(name, ".htm") || ends_with_ascii_nocase(name, ".html")) {
        auto [it_disk, added] = on_disk.try_emplace(*id);
        if (added) it_disk->second = read_anchors(fs, name);
        anchors = &it_disk->second;
      }
      if (anchors == nullptr || anchors->count(*fragment) != 0 ||
          anchors->count(percent_decoded(*fragment)) != 0) {
        continue;
      }
      warn("has no anchor " + quoted(*fragment));
    }
  }
  return warnings;
}

}  // namespace skarvel
