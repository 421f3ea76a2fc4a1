#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace skarvel {

// Whether `text` ends with `tail` (lower case), ASCII letters in any case: bytes are never
// read in any character set.
inline bool ends_with_ascii_nocase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

}  // namespace skarvel
