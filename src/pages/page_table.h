#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_system.h"
#include "io/io_status.h"
#include "io/output_file.h"
#include "pages/page_claims.h"

namespace skarvel {

enum class LinkState : std::uint8_t { None = 0, AddressPending = 1, TextGiven = 2 };

inline constexpr std::size_t page_count = 10;
// Longest file name kept, and the part of it that reaches the file system.
inline constexpr std::size_t max_file_name = 255;
inline constexpr std::size_t max_system_name = 79;

struct PageSlot {
  std::string file_name;
  // The page has been defined by a d line; so it stays once its file is closed, since the
  // summary lists every page so defined.
  bool is_defined = false;
  LineNumber line_count = 0;  // whole lines since the page was defined
  // The files the page had before a later d line defined it again, with the whole lines each
  // took while it was the page's, in the order defined.
  std::vector<std::pair<std::string, LineNumber>> earlier;
  LinkState link_state = LinkState::None;
  // Where the link address written to the page last stands, while no link text has closed it:
  // for the warning when none comes. An include file's name goes with the include, so it is
  // kept in `address_file_kept` when the include ends.
  bool address_noted = false;
  LinePlace address;
  std::string address_file_kept;
  // A link text line that wrote nothing took the address: the page is inside the link until a
  // link text line writes its "</a>".
  bool link_left_open = false;
  bool selected = false;
  // Pages whose names reach the same file share one OutputFile, so their bytes interleave in
  // the order written instead of overwriting each other.
  std::shared_ptr<OutputFile> page_file;
};

// The part of a name from the script or the command line that is kept as the file's name.
inline std::string_view kept_name(std::string_view name, const FileSystem& fs) {
  return cut_text(name, max_file_name, fs.utf8_names());
}

// The part of a kept file name that reaches the file system `fs`.
inline std::string system_name(std::string_view file_name, const FileSystem& fs) {
  return std::string(cut_text(file_name, max_system_name, fs.utf8_names()));
}

// A file that d lines of the run created: its identity and the name that reached the file
// system.
struct WrittenFile {
  FileId id;
  std::string name;
};

// The ten pages of a run. Selection and definition go through its operations, which keep the
// list of write targets in step with `selected` and `is_defined`.
class PageTable {
 public:
  explicit PageTable(IoStatus& io) : io_(io) {}
  PageTable(const PageTable&) = delete;
  PageTable& operator=(const PageTable&) = delete;

  const PageSlot& operator[](std::size_t page) const { return slots_[page]; }
  const std::array<PageSlot, page_count>& slots() const { return slots_; }

  // Selects every open page. Until a page is defined, the selection then stands, and
  // all_open_selected() tells a line without page digits that it is made already.
  void select_all_open();
  bool all_open_selected() const { return all_open_selected_; }
  // Selects exactly the pages whose bits are set in `pages` (bit k: page k), open or not.
  void select_only(std::uint16_t pages);

  // Defines `page` under `file_name` and creates its file. An earlier file of the page is closed
  // first (unless another page still writes to it). A file that an open page already writes to
  // is shared, and one that this run wrote and closed is continued: what a run wrote is never
  // truncated by the same run. A failed creation is recorded in the run's IoStatus and leaves
  // the page defined without a file. False, with the page defined without a file and nothing
  // recorded, when the file is one that another run of the build reads.
  bool open_page(std::size_t page, std::string_view file_name, FileSystem& fs,
                 std::size_t buffer_size = default_write_buffer_size);

  // Makes this the page table of the run `run` (whose script is `script`) among the runs that
  // share `claims`: a file that another of them writes is refused (EAGAIN, naming its script).
  void share_files(PageClaims& claims, std::size_t run, std::string script) {
    claims_ = &claims;
    run_ = run;
    script_ = std::move(script);
  }

  // How the page files end their lines, and whether they take the closing line; set before the
  // first page is defined.
  void set_form(OutputLineEnds ends, bool closing_line) {
    line_ends_ = ends;
    closing_line_ = closing_line;
  }
  // The closing line "</font>", to the pages that are selected and open, unless the form leaves
  // it out.
  void write_closing_line() {
    if (closing_line_) write_line_to_targets("</font>");
  }

  // The pages are written under the folder `folder` (--out), made as needed; by default where
  // the program runs.
  void write_under(std::string folder) { folder_ = std::move(folder); }
  // The name by which the page `file_name` (a d line's, kept) reaches the file system: under the
  // folder of --out when there is one. A name that leads out of that folder gives "", with
  // EINVAL recorded in the run's IoStatus.
  std::string page_path(std::string_view file_name, const FileSystem& fs);

  // From now on, every page file created is watched by the tap `taps` gives it.
  void tap_pages(PageTaps& taps) { taps_ = &taps; }
  // From now on, `hook` is called before each page file is opened; it must outlive the table.
  void before_opening(const std::function<void()>& hook) { before_opening_ = &hook; }

  // The claims shared with the other runs, or null; this run's number among them, its script.
  PageClaims* claims() const { return claims_; }
  std::size_t claimant() const { return run_; }
  const std::string& script() const { return script_; }

  // Every file the run's d lines created, each once, in the order created.
  const std::vector<WrittenFile>& written_files() const { return written_; }

  // Whether an open page writes to the file `id`.
  bool writes_to(const FileId& id) const;

  void set_link_state(std::size_t page, LinkState state) { slots_[page].link_state = state; }
  void set_link_left_open(std::size_t page, bool open) { slots_[page].link_left_open = open; }
  // Notes `place` as where the link address just written to the selected open pages stands.
  // Its file's name must outlive the note, or be kept by keep_address_file() before it goes.
  void note_address(LinePlace place) {
    for (std::size_t i = 0; i < target_count_; ++i) {
      targets_[i]->address = place;
      targets_[i]->address_noted = true;
    }
  }
  void forget_address(std::size_t page) { slots_[page].address_noted = false; }
  // Keeps a copy of `file`, whose string is about to go, for the notes that name it.
  void keep_address_file(std::string_view file);

  // Appends `fragment` (no NUL byte in it) to every page that is selected and open.
  void write_to_targets(std::string_view fragment);
  // The pages that are selected and open, one by one in page order: what lines write to each
  // page in a text of its own.
  std::size_t target_count() const { return target_count_; }
  std::size_t target_page(std::size_t target) const {
    return static_cast<std::size_t>(targets_[target] - slots_.data());
  }
  // Appends `fragment` (no NUL byte in it) to the `target`th of them alone.
  void write_to_target(std::size_t target, std::string_view fragment);
  // The same as a whole line: the fragment, CR LF, and one more in each target's line_count.
  void write_line_to_targets(std::string_view fragment);
  // mark() and cut_back() of every open page file: a line whose carrying out is cut short takes
  // back what it wrote.
  void mark_page_files();
  void cut_back_page_files();
  // Flushes and closes every page file; the slots stay open for the summary.
  void close_pages();

 private:
  std::string_view line_end() const { return line_ends_ == OutputLineEnds::Lf ? "\n" : "\r\n"; }
  void refresh_targets();
  // Shows `fragment` (and CR LF after it, for a `line`) to the link check's tap of each target's
  // file, as it is written there.
  void tap_targets(std::string_view fragment, bool line);
  void tap_target(const PageSlot& slot, std::string_view fragment, bool line);
  bool shared_with_other_page(std::size_t page) const;
  // The file of an open page that is the file `id`, or null.
  const std::shared_ptr<OutputFile>* open_file(const FileId& id) const;

  IoStatus& io_;
  std::array<PageSlot, page_count> slots_;
  // The pages that are selected and open, in page order: all that the writers visit.
  std::array<PageSlot*, page_count> targets_{};
  std::size_t target_count_ = 0;
  bool all_open_selected_ = false;
  // Every file this run has written to, open or closed.
  std::vector<WrittenFile> written_;
  PageClaims* claims_ = nullptr;
  PageTaps* taps_ = nullptr;
  const std::function<void()>* before_opening_ = nullptr;
  OutputLineEnds line_ends_ = OutputLineEnds::CrLf;
  bool closing_line_ = true;
  std::size_t run_ = 0;
  std::string script_;
  std::string folder_;
};

}  // namespace skarvel
