#include "console/console.h"

#include <charconv>

#include "io/error_text.h"

namespace skarvel {

namespace {

constexpr std::size_t flush_threshold = 64 * 1024;

std::string_view sgr(std::uint8_t color) {
  static constexpr std::string_view codes[16] = {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m",
                                                 "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m",
                                                 "\x1b[90m", "\x1b[94m", "\x1b[92m", "\x1b[96m",
                                                 "\x1b[91m", "\x1b[95m", "\x1b[93m", "\x1b[97m"};
  return color < 16 ? codes[color] : "\x1b[39m";
}

}  // namespace

std::string_view cut_message(std::string_view message) {
  return cut_text(message, max_message, true);
}

bool color_wanted(VariableLookup variable, bool terminal) {
  // Set to something other than `value` (to anything at all, with no value given), and not empty.
  auto set_and_not = [&](const char* name, std::string_view value) {
    const char* v = variable(name);
    return v != nullptr && v[0] != '\0' && (value.empty() || std::string_view(v) != value);
  };
  if (set_and_not("NO_COLOR", {})) return false;
  if (set_and_not("FORCE_COLOR", "0") || set_and_not("CLICOLOR_FORCE", "0")) return true;
  return terminal;
}

Console::Console(ByteSink& out, IoStatus& io, bool use_color, ByteSink* err,
                 const RunLocation* location)
    : out_(out), err_(err), io_(io), location_(location), use_color_(use_color) {}

void Console::set_text_color(std::uint8_t color) {
  if (color == attribute_) return;
  attribute_ = color;
  if (use_color_) append(sgr(color));
}

void Console::write(std::string_view text) {
  if (text.empty()) return;
  append(text);
  if (!io_.failed()) at_line_start_ = text.back() == '\n';
}

void Console::append(std::string_view bytes) {
  if (io_.failed()) return;
  buffer_.append(bytes);
  if (buffer_.size() >= flush_threshold) flush();
}

void Console::write_error_line(std::string_view line) {
  if (error_lines_) append_error_line(line);
}

void Console::write_warning_line(std::string_view line) {
  if (!warnings_) return;
  ++warning_count_;
  if (err_ != nullptr) append_error_line(line);
}

void Console::append_error_line(std::string_view line) {
  if (io_.failed()) return;
  error_buffer_.append(line);
  if (error_buffer_.size() >= flush_threshold) flush();
}

void Console::write_number(std::uint64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void Console::write_colored_line(std::string_view text, std::uint8_t color) {
  std::uint8_t saved = attribute_;
  set_text_color(color);
  write(text);
  line_end();
  set_text_color(saved);
}

std::string failure_report_text(int error_number, std::string_view detail) {
  std::string report = "Run-time error ";
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, error_number);
  report.append(digits, result.ptr);
  report += ": ";
  report += error_text(error_number);
  if (!detail.empty()) {
    report += " (";
    report += detail;
    report += ")";
  }
  return report;
}

void Console::write_failure_report(int error_number, std::string_view detail) {
  write_report(failure_report_text(error_number, detail));
}

void Console::write_interrupt_report(int signal_number) {
  const std::string_view name = stop_signal_name(signal_number);
  std::string report = "Run interrupted by ";
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, signal_number);
  if (name.empty()) {
    report += "signal ";
    report.append(digits, result.ptr);
  } else {
    report += name;
    report += " (signal ";
    report.append(digits, result.ptr);
    report += ")";
  }
  report += ".";
  write_report(std::move(report));
}

void Console::write_report(std::string report) {
  // The report is a line of its own, also after output that ended without a line end.
  std::string line = at_line_start_ ? "" : "\n";
  if (use_color_ && attribute_ != color::start) line += sgr(color::start);
  attribute_ = color::start;
  line += report;
  line += "\n";
  at_line_start_ = true;
  flush();
  if (!out_failed_) {
    buffer_ = std::move(line);
    flush();
  }
  // Where the console cannot be written, standard error is the one place left to say why.
  if (out_failed_ && err_ != nullptr) {
    report += "\n";
    IoStatus ignored;
    write_fully(*err_, report, ignored, "standard error");
  }
}

void Console::write_out() {
  // Console bytes that could not be written are given up: the run stops at the next check.
  if (write_fully(out_, buffer_, io_, "standard output") < buffer_.size()) out_failed_ = true;
  buffer_.clear();
}

void Console::write_error_lines_out() {
  if (error_lines_) {
    write_fully(*err_, error_buffer_, io_, "standard error");
  } else if (!err_failed_) {
    // Warnings alone were not asked for: a standard error that cannot take them changes nothing
    // in the run, and is not tried again.
    IoStatus ignored;
    if (write_fully(*err_, error_buffer_, ignored, "standard error") < error_buffer_.size()) {
      err_failed_ = true;
    }
  }
  error_buffer_.clear();
}

}  // namespace skarvel
