#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/finding.h"
#include "io/file_system.h"
#include "io/io_status.h"

namespace skarvel {

// Numbers of the sixteen-colour text palette, and the console's colour at start.
namespace color {
inline constexpr std::uint8_t green = 2;
inline constexpr std::uint8_t light_green = 10;
inline constexpr std::uint8_t light_red = 12;
inline constexpr std::uint8_t yellow = 14;
inline constexpr std::uint8_t white = 15;
inline constexpr std::uint8_t start = 0xFF;  // the terminal's own foreground
}  // namespace color

// The value of the environment variable `name`, or null when it is not set.
using VariableLookup = const char* (*)(const char* name);

// Whether console output gets colour: NO_COLOR (non-empty) forbids it; FORCE_COLOR or
// CLICOLOR_FORCE (non-empty, not "0") ask for it; otherwise only when standard output is a
// `terminal` (a console).
bool color_wanted(VariableLookup variable, bool terminal);

// Longest console message assembled from pieces; the rest is dropped, never a part of a UTF-8
// letter, which a terminal, or the Windows console, would show as a stray sign.
inline constexpr std::size_t max_message = 255;
std::string_view cut_message(std::string_view message);

// The colour text console over standard output. Output is buffered and written out by flush();
// while a file failure is pending, output is dropped.
class Console {
 public:
  // `err` (when given) takes the failure report when `out` itself fails; `location` (when given)
  // is the run's, whose file the error lines name.
  Console(ByteSink& out, IoStatus& io, bool use_color, ByteSink* err = nullptr,
          const RunLocation* location = nullptr);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  std::uint8_t text_attribute() const { return attribute_; }
  // Also used to put a remembered colour back.
  void set_text_color(std::uint8_t color);

  void write(std::string_view text);
  void write_number(std::uint64_t value);
  void line_end() { write("\n"); }
  // Whether nothing has been written yet, or the last text ended a line.
  bool at_line_start() const { return at_line_start_; }
  // The text and a line end in `color`; the colour in force before comes back afterwards.
  void write_colored_line(std::string_view text, std::uint8_t color);

  // The one line that says why the run stopped, with `detail` in brackets when given; written
  // even though a failure is pending, and to the error sink when the console cannot be written.
  void write_failure_report(int error_number, std::string_view detail = {});
  // The one line that says a signal stopped the run.
  void write_interrupt_report(int signal_number);
  // Writes out the buffered output, also while a failure is pending: it was accepted before.
  // Inline, since every check point flushes and most find nothing buffered.
  void flush() {
    if (!buffer_.empty()) write_out();
    if (!error_buffer_.empty()) write_error_lines_out();
  }

  // From now on, script errors are also written to the error sink, one line each, in the form
  // editors read (see report_error). Nothing changes when there is no error sink.
  void enable_error_lines() { error_lines_ = err_ != nullptr; }
  bool writes_error_lines() const { return error_lines_; }
  // From now on, warnings are counted and written to the error sink (see report_warning).
  void enable_warnings() { warnings_ = true; }
  bool takes_warnings() const { return warnings_; }
  // Whether error lines or warnings may go to the error sink: no page may write there then.
  bool may_write_error_sink() const { return error_lines_ || (warnings_ && err_ != nullptr); }
  // Adds `line` to what goes to the error sink, buffered as the console is and written out with
  // it; dropped while a file failure is pending. A failure to write it stops the run as any
  // other file failure does.
  void write_error_line(std::string_view line);
  // Adds `text`, a message for the user, to what goes to the error sink, as warnings are.
  void write_message(std::string_view text) {
    if (err_ != nullptr && !text.empty()) append_error_line(text);
  }
  // Counts a warning and adds its `line` to the error sink as write_error_line does; nothing
  // while warnings are off. Where no error lines are written, a failure to write warnings is
  // dropped: they were not asked for.
  void write_warning_line(std::string_view line);
  // From now on, every error and warning is also kept as a Finding (for the watch loop, which
  // reports them in its own lines), whether or not it goes to the error sink.
  void keep_findings() { keep_findings_ = true; }
  bool keeps_findings() const { return keep_findings_; }
  // Keeps `finding` when findings are kept.
  void note_finding(Finding finding) {
    if (keep_findings_) findings_.push_back(std::move(finding));
  }
  // The findings kept so far, in the order reported.
  std::vector<Finding>& findings() { return findings_; }
  // The file whose lines the run is reading, which the error lines name.
  std::string_view line_file() const { return location_ != nullptr ? location_->file : ""; }
  // The include file whose lines the run is reading; empty while it reads the script's own.
  std::string_view include_file() const {
    return location_ != nullptr && !location_->include_line.file.empty() ? location_->file : "";
  }

  std::uint64_t error_count() const { return error_count_; }
  void count_error() { ++error_count_; }
  std::uint64_t warning_count() const { return warning_count_; }

 private:
  void append(std::string_view bytes);
  void append_error_line(std::string_view line);
  void write_out();
  void write_error_lines_out();
  void write_report(std::string report);

  ByteSink& out_;
  ByteSink* err_;
  bool out_failed_ = false;
  bool err_failed_ = false;  // a write of warnings alone to `err_` failed
  IoStatus& io_;
  const RunLocation* location_;
  bool use_color_;
  std::uint8_t attribute_ = color::start;
  std::string buffer_;
  std::uint64_t error_count_ = 0;
  bool at_line_start_ = true;  // nothing written yet, or the last text ended a line
  bool error_lines_ = false;
  bool warnings_ = false;
  std::uint64_t warning_count_ = 0;
  std::string error_buffer_;
  bool keep_findings_ = false;
  std::vector<Finding> findings_;
};

// "Run-time error N: TEXT (DETAIL)", the failure report's text (no line end).
std::string failure_report_text(int error_number, std::string_view detail);

}  // namespace skarvel
