#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "links/html_scan.h"

namespace skarvel::testing {

// Feeds `page` to `scanner` in pieces of `piece` bytes or, when it is 0, of 1 to `most` bytes
// drawn one after another from `seed`, so that a failure can be repeated; then ends the page.
inline void feed_in_pieces(HtmlScanner& scanner, std::string_view page, std::size_t piece,
                           std::uint32_t seed, std::uint32_t most) {
  for (std::size_t at = 0; at < page.size();) {
    std::size_t size = piece;
    if (size == 0) {
      seed = seed * 1103515245U + 12345U;
      size = 1 + (seed >> 16) % most;
    }
    if (size > page.size() - at) size = page.size() - at;
    scanner.feed(page.substr(at, size));
    at += size;
  }
  scanner.finish();
}

}  // namespace skarvel::testing
