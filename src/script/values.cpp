#include "script/values.h"

namespace skarvel {

bool is_value_name(std::string_view name) {
  if (name.empty() || name.size() > max_value_name || !is_name_start(name.front())) return false;
  for (const char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

std::optional<std::string> root_of(std::string_view file_name) {
  // A backslash parts folders too on Windows, and a name with one is rare elsewhere.
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (file_name.empty() || separator(file_name.front()) ||
      (file_name.size() >= 2 && file_name[1] == ':')) {
    return std::nullopt;
  }
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= file_name.size(); ++i) {
    if (i < file_name.size() && !separator(file_name[i])) continue;
    const std::string_view segment = file_name.substr(start, i - start);
    start = i + 1;
    // The last segment is the page's own name: only folders before it count.
    if (i == file_name.size()) break;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else {
      ++depth;
    }
  }
  std::string root;
  root.reserve(depth * 3);
  for (std::size_t k = 0; k < depth; ++k)
    root += "../";
  return root;
}

bool ValueTable::set(std::string_view name, std::vector<Setting> settings) {
  auto it = values_.find(name);
  const bool is_new = it == values_.end();
  // What the values take once set, all of them counted before any is.
  std::size_t total = total_ + (is_new ? name.size() + entry_cost : 0);
  for (const auto& [page, value] : settings) {
    if (!is_new) {
      const std::optional<std::string>& old =
          page.has_value() ? it->second.own[*page] : it->second.common;
      if (old.has_value()) total -= old->size();
    }
    total += value.size();
  }
  if (total > max_values_size) return false;
  total_ = total;
  if (is_new) it = values_.emplace(std::string(name), NamedValue{}).first;
  for (auto& [page, value] : settings)
    (page.has_value() ? it->second.own[*page] : it->second.common) = std::move(value);
  return true;
}

void ValueTable::clear_page(std::size_t page) {
  for (auto& [name, value] : values_) {
    if (!value.own[page].has_value()) continue;
    total_ -= value.own[page]->size();
    value.own[page].reset();
  }
}

}  // namespace skarvel
