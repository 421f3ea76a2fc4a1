#include "pages/page_table.h"

#include <algorithm>
#include <cerrno>

namespace skarvel {

void PageTable::refresh_targets() {
  target_count_ = 0;
  for (PageSlot& slot : slots_) {
    if (slot.selected && slot.is_defined) targets_[target_count_++] = &slot;
  }
}

void PageTable::select_all_open() {
  for (PageSlot& slot : slots_)
    slot.selected = slot.is_defined;
  all_open_selected_ = true;
  refresh_targets();
}

void PageTable::select_only(std::uint16_t pages) {
  for (std::size_t k = 0; k < page_count; ++k)
    slots_[k].selected = (pages >> k & 1U) != 0;
  all_open_selected_ = false;
  refresh_targets();
}

bool PageTable::shared_with_other_page(std::size_t page) const {
  const auto& file = slots_[page].page_file;
  for (std::size_t k = 0; k < page_count; ++k) {
    if (k != page && slots_[k].page_file == file) return true;
  }
  return false;
}

const std::shared_ptr<OutputFile>* PageTable::open_file(const FileId& id) const {
  for (const PageSlot& slot : slots_) {
    if (slot.page_file != nullptr && !slot.page_file->is_closed() &&
        slot.page_file->identity() == id) {
      return &slot.page_file;
    }
  }
  return nullptr;
}

bool PageTable::writes_to(const FileId& id) const {
  return open_file(id) != nullptr;
}

std::string PageTable::page_path(std::string_view file_name, const FileSystem& fs) {
  const std::string name = system_name(file_name, fs);
  if (folder_.empty()) return name;
  // Judged as the d line gave it and as cut for the system, whose cut can end in a "..".
  if (!stays_inside(file_name, fs.windows_names()) || !stays_inside(name, fs.windows_names())) {
    io_.record(EINVAL, "creating", file_name,
               "it leads out of " + folder_ + ", the folder of --out");
    return {};
  }
  return name_inside(folder_, name);
}

bool PageTable::open_page(std::size_t page, std::string_view file_name, FileSystem& fs,
                          std::size_t buffer_size) {
  PageSlot& slot = slots_[page];
  // A page defined again on the same name goes on with its file: no other file to name.
  if (slot.is_defined && slot.file_name != file_name) {
    slot.earlier.emplace_back(std::move(slot.file_name), slot.line_count);
  }
  slot.file_name = file_name;
  slot.is_defined = true;
  slot.line_count = 0;
  // A page defined now is open to the selection in force, and to every later one.
  all_open_selected_ = false;
  refresh_targets();
  const std::string name = page_path(slot.file_name, fs);
  if (name.empty()) return true;
  // Failures name the file as it reached the disk, under the folder of --out.
  const std::string_view shown = folder_.empty() ? std::string_view(slot.file_name) : name;
  const std::optional<FileId> id = fs.identity(name);
  // A file an open page writes to (this page's own included) is shared.
  if (id.has_value()) {
    if (const std::shared_ptr<OutputFile>* shared = open_file(*id); shared != nullptr) {
      slot.page_file = *shared;
      return true;
    }
  }
  if (slot.page_file != nullptr) {
    if (!shared_with_other_page(page)) slot.page_file->close();
    slot.page_file.reset();
  }
  const bool written_before =
      id.has_value() && std::any_of(written_.begin(), written_.end(),
                                    [&](const WrittenFile& file) { return file.id == *id; });
  const std::string_view operation = written_before ? "reopening" : "creating";
  // Never a page of another run of this invocation: nothing of it is touched.
  if (claims_ != nullptr && id.has_value()) {
    if (const std::string other = claims_->holder(*id, run_); !other.empty()) {
      io_.record(EAGAIN, operation, shown, "the run of " + other + " writes it");
      return true;
    }
  }
  if (!folder_.empty() && !id.has_value()) {
    std::string failed;
    if (const int e = create_folders_to(fs, name, failed); e != 0) {
      io_.record(e, "creating", failed);
      return true;
    }
  }
  // Among many runs, a file is emptied only once this run has claimed it: another run may have
  // created it since the test above. The runs then create their pages side by side.
  const bool claim_first = claims_ != nullptr && !written_before;
  // From its lock to its claim, another run that finds the file locked can still name this one.
  if (claim_first) claims_->opening(name, run_, script_);
  if (before_opening_ != nullptr) (*before_opening_)();
  Opened<ByteSink> created =
      written_before || claim_first ? fs.open_for_append(name) : fs.create(name);
  if (created.file == nullptr) {
    if (claim_first) claims_->done_opening(name, run_);
    std::string reason = created.busy ? "another run is writing it" : "";
    // Another run of this invocation that holds the lock is named.
    if (const std::optional<FileId> now = fs.identity(name);
        created.busy && claims_ != nullptr && now.has_value()) {
      if (const std::string other = claims_->holder_of_locked(*now, name, run_); !other.empty()) {
        reason = "the run of " + other + " writes it";
      }
    }
    io_.record(created.error_number, operation, shown, reason);
    return true;
  }
  if (claim_first) {
    const std::optional<FileId> made = created.file->identity();
    const PageClaims::Refusal other =
        made.has_value() ? claims_->claim(*made, run_, script_) : PageClaims::Refusal{};
    claims_->done_opening(name, run_);
    if (!other.script.empty()) {
      created.file->close();
      if (other.read) return false;
      io_.record(EAGAIN, operation, shown, "the run of " + other.script + " writes it");
      return true;
    }
    if (const int e = created.file->truncate(); e != 0) {
      created.file->close();
      io_.record(e, operation, shown);
      return true;
    }
  }
  slot.page_file =
      std::make_shared<OutputFile>(std::move(created.file), io_, buffer_size, std::string(shown));
  slot.page_file->end_lines_with(line_ends_);
  const std::optional<FileId>& made = slot.page_file->identity();
  if (made.has_value() && !written_before) written_.push_back({*made, name});
  if (made.has_value() && taps_ != nullptr) {
    slot.page_file->watch(&taps_->page_created(slot.file_name, name, *made));
  }
  return true;
}

void PageTable::tap_target(const PageSlot& slot, std::string_view fragment, bool line) {
  const std::shared_ptr<OutputFile>& file = slot.page_file;
  if (file == nullptr || file->is_closed() || file->tap() == nullptr) return;
  if (!fragment.empty()) file->tap()->take(fragment);
  if (line) file->tap()->take(line_end());
}

void PageTable::tap_targets(std::string_view fragment, bool line) {
  if (io_.failed()) return;
  for (std::size_t i = 0; i < target_count_; ++i)
    tap_target(*targets_[i], fragment, line);
}

void PageTable::write_to_target(std::size_t target, std::string_view fragment) {
  if (fragment.empty()) return;
  PageSlot& slot = *targets_[target];
  if (taps_ != nullptr && !io_.failed()) [[unlikely]]
    tap_target(slot, fragment, false);
  if (slot.page_file != nullptr) slot.page_file->write(fragment);
}

void PageTable::write_to_targets(std::string_view fragment) {
  if (fragment.empty()) return;
  if (taps_ != nullptr) [[unlikely]]
    tap_targets(fragment, false);
  for (std::size_t i = 0; i < target_count_; ++i) {
    PageSlot& slot = *targets_[i];
    if (slot.page_file != nullptr) slot.page_file->write(fragment);
  }
}

void PageTable::write_line_to_targets(std::string_view fragment) {
  // Counting and writing in one pass: every page counted is written, and vice versa. A pending
  // failure drops the writes of every page alike, so it is tested once for all of them.
  const bool dropped = io_.failed();
  if (taps_ != nullptr) [[unlikely]]
    tap_targets(fragment, true);
  for (std::size_t i = 0; i < target_count_; ++i) {
    PageSlot& slot = *targets_[i];
    ++slot.line_count;
    if (!dropped && slot.page_file != nullptr) slot.page_file->append_line(fragment);
  }
}

void PageTable::mark_page_files() {
  for (PageSlot& slot : slots_) {
    if (slot.page_file != nullptr) slot.page_file->mark();
  }
}

void PageTable::cut_back_page_files() {
  // A file shared by pages is cut back once: a second time finds nothing past its mark.
  for (PageSlot& slot : slots_) {
    if (slot.page_file != nullptr) slot.page_file->cut_back();
  }
}

void PageTable::close_pages() {
  for (PageSlot& slot : slots_) {
    if (slot.is_defined && slot.page_file != nullptr) slot.page_file->close();
  }
}

void PageTable::keep_address_file(std::string_view file) {
  for (PageSlot& slot : slots_) {
    if (!slot.address_noted || slot.address.file.data() != file.data()) continue;
    slot.address_file_kept = file;
    slot.address.file = slot.address_file_kept;
  }
}

}  // namespace skarvel
