#include "pages/page_table.h"

namespace skarvel {

namespace {

bool shared_with_other_page(const PageTable& pages, std::size_t page) {
  const auto& file = pages[page].page_file;
  for (std::size_t k = 0; k < page_count; ++k) {
    if (k != page && pages[k].page_file == file) return true;
  }
  return false;
}

}  // namespace

void open_page(PageTable& pages, std::size_t page, FileSystem& fs, IoStatus& io) {
  PageSlot& slot = pages[page];
  slot.is_open = true;
  slot.line_count = 0;
  // A page defined now is open to the selection in force, and to every later one.
  pages.all_open_selected = false;
  pages.refresh_targets();
  pages.io = &io;
  if (slot.page_file != nullptr) {
    if (!shared_with_other_page(pages, page)) slot.page_file->close();
    slot.page_file.reset();
  }
  std::string name = system_name(slot.file_name);
  if (std::optional<FileId> id = fs.identity(name)) {
    for (std::size_t k = 0; k < page_count; ++k) {
      const auto& other = pages[k].page_file;
      if (other != nullptr && !other->is_closed() && other->identity() == id) {
        slot.page_file = other;
        return;
      }
    }
  }
  Opened<ByteSink> created = fs.create(name);
  if (created.file == nullptr) {
    io.record(created.error_number);
    return;
  }
  slot.page_file =
      std::make_shared<OutputFile>(std::move(created.file), io, fs.write_buffer_size());
}

void write_to_targets(PageTable& pages, std::string_view fragment) {
  if (fragment.empty()) return;
  for (std::size_t i = 0; i < pages.target_count; ++i) {
    PageSlot& slot = *pages.targets[i];
    if (slot.page_file != nullptr) slot.page_file->write(fragment);
  }
}

void write_line_to_targets(PageTable& pages, std::string_view fragment) {
  // Counting and writing in one pass: every page counted is written, and vice versa. A pending
  // failure drops the writes of every page alike, so it is tested once for all of them.
  const bool dropped = pages.io != nullptr && pages.io->failed();
  for (std::size_t i = 0; i < pages.target_count; ++i) {
    PageSlot& slot = *pages.targets[i];
    ++slot.line_count;
    if (!dropped && slot.page_file != nullptr) slot.page_file->append_line(fragment);
  }
}

void close_pages(PageTable& pages) {
  for (PageSlot& slot : pages.slots) {
    if (slot.is_open && slot.page_file != nullptr) slot.page_file->close();
  }
}

}  // namespace skarvel
