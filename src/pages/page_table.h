#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/io_status.h"
#include "platform/output_file.h"

namespace skarvel {

enum class LinkState : std::uint8_t { None = 0, AddressPending = 1, TextGiven = 2 };

inline constexpr std::size_t page_count = 10;
// Longest file name kept, and the part of it that reaches the file system.
inline constexpr std::size_t max_file_name = 255;
inline constexpr std::size_t max_system_name = 79;

struct PageSlot {
  std::string file_name;
  bool is_open = false;
  std::uint16_t line_count = 0;  // whole lines since the page was defined, modulo 65536
  LinkState link_state = LinkState::None;
  bool selected = false;
  // Pages whose names reach the same file share one OutputFile, so their bytes interleave in
  // the order written instead of overwriting each other.
  std::shared_ptr<OutputFile> page_file;
};

struct PageTable {
  std::array<PageSlot, page_count> slots;
  // The pages that are selected and open, in page order: all that the writers visit. Whoever
  // changes `selected` or `is_open` calls refresh_targets().
  std::array<PageSlot*, page_count> targets{};
  std::size_t target_count = 0;
  // The selection is every open page, made by a line without page digits, and no page has been
  // defined since: the next such line finds it made already.
  bool all_open_selected = false;
  // The run's failure state, which every page file shares; known once a page is defined.
  const IoStatus* io = nullptr;

  PageSlot& operator[](std::size_t page) { return slots[page]; }
  const PageSlot& operator[](std::size_t page) const { return slots[page]; }

  void refresh_targets() {
    target_count = 0;
    for (PageSlot& slot : slots) {
      if (slot.selected && slot.is_open) targets[target_count++] = &slot;
    }
  }
};

// The part of a file name that reaches the file system.
inline std::string system_name(std::string_view file_name) {
  return std::string(file_name.substr(0, max_system_name));
}

// Defines `page` with the `file_name` already stored in its slot and creates its file. An
// earlier file of the page is closed first (unless another page still writes to it); a file
// that another open page already writes to is shared, not truncated. A failed creation is
// recorded in `io` and leaves the page defined without a file.
void open_page(PageTable& pages, std::size_t page, FileSystem& fs, IoStatus& io);

// Appends `fragment` (no NUL byte in it) to every page that is selected and open.
void write_to_targets(PageTable& pages, std::string_view fragment);
// The same as a whole line: the fragment, CR LF, and one more in each target's line_count.
void write_line_to_targets(PageTable& pages, std::string_view fragment);
// Flushes and closes every page file; the slots stay open for the summary.
void close_pages(PageTable& pages);

}  // namespace skarvel
