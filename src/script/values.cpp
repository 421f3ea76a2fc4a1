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

bool ValueTable::set(std::optional<std::size_t> page, std::string_view name, std::string value) {
  Map& map = page.has_value() ? pages_[*page] : common_;
  const auto it = map.find(name);
  const std::size_t old = it == map.end() ? 0 : cost(name, it->second);
  const std::size_t now = cost(name, value);
  if (total_ - old + now > max_values_size) return false;
  total_ = total_ - old + now;
  if (it == map.end()) {
    map.emplace(std::string(name), std::move(value));
  } else {
    it->second = std::move(value);
  }
  return true;
}

void ValueTable::clear_page(std::size_t page) {
  for (const auto& [name, value] : pages_[page])
    total_ -= cost(name, value);
  pages_[page].clear();
}

}  // namespace skarvel
