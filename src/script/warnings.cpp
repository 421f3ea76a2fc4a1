#include "script/warnings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/error_catalogue.h"
#include "io/ascii.h"
#include "script/page_selector.h"

namespace skarvel {

namespace {

// 'P' for a byte a console shows as itself, "byte 0x09" for any other.
std::string shown_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return std::string("'") + c + "'";
  static constexpr char hex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + hex[b >> 4] + hex[b & 0xF];
}

void warn(RunState& run, std::string_view text) {
  report_warning(run.console, run.location.file, run.location.line, text);
}

}  // namespace

void warn_no_command(RunState& run, char letter) {
  if (!run.console.takes_warnings()) return;
  if (letter == 'I') {
    warn(run, "i line in an include file: nothing is included (only the script's i lines include)");
    return;
  }
  warn(run, "unknown command " + shown_byte(run.line.at(0)) +
                ": the line writes nothing (start a comment with ;)");
}

void warn_text_writes_nothing(RunState& run) {
  if (!run.console.takes_warnings()) return;
  std::string text = "'";
  text += run.line.text.substr(0, run.line.param_pos);
  text += "' writes nothing: put a space before the text (or a flag: b, i, bi, ib)";
  warn(run, text);
}

void warn_separator_unless_tab(RunState& run, std::size_t pos, std::string_view what) {
  if (run.line.at(pos) == '\t' || !run.console.takes_warnings()) return;
  std::string text = shown_byte(run.line.at(pos));
  text += " after '";
  text += run.line.text.substr(0, pos);
  text += "' is dropped as the separator (put a blank before the ";
  text += what;
  text += ")";
  warn(run, text);
}

void check_page_definition(RunState& run, std::size_t page, std::string_view name) {
  if (!run.console.takes_warnings()) return;
  const bool digits = is_page_digit(run.line.at(1)) && is_page_digit(run.line.at(2));
  if (!digits && !is_blank(name.front())) return;
  std::string text;
  if (digits) {
    text = "'";
    text += run.line.text.substr(0, 3);
    text += "' takes one page digit: ";
  }
  text += "page ";
  text += std::to_string(page);
  text += " is named \"";
  text += name;
  text += "\"";
  if (digits) {
    text += " (one d line per page)";
  } else {
    text += ", which starts with a blank (write one blank after '";
    text += run.line.text.substr(0, 2);
    text += "')";
  }
  warn(run, text);
}

namespace {

// What a link to a file of a site ends in; never the end of a host's name.
constexpr std::string_view file_extensions[] = {".htm", ".html", ".css", ".js",  ".png",
                                                ".jpg", ".gif",  ".svg", ".pdf", ".txt"};

// Whether `path` (an address without its query and fragment) names a file of the site rather
// than a host. Before a slash stands a host's name ("server/a.htm" may be an intranet's page),
// so such a path counts only when the run or the disk has its file; a name with a dot in that
// place is a host's ("www.example.org", "example.net/a.htm"), and is not looked for on the disk.
bool names_site_file(RunState& run, std::string_view path) {
  if (path.empty()) return false;
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) {
    for (const std::string_view end : file_extensions) {
      if (ends_with_ascii_nocase(path, end)) return true;
    }
  }
  if (path.substr(0, slash).find('.') != std::string_view::npos) return false;
  for (const PageSlot& slot : run.pages.slots()) {
    if (slot.is_defined && slot.file_name == path) return true;
  }
  return run.fs.identity(system_name(path, run.fs)).has_value();
}

}  // namespace

void check_address_without_scheme(RunState& run, std::string_view address) {
  if (!run.console.takes_warnings()) return;
  if (!names_site_file(run, address.substr(0, address.find_first_of("?#")))) return;
  std::string text = "address '";
  text += address;
  text += "' becomes 'http://";
  text += address;
  text += "'; write './";
  text += address;
  text += "' for a file of the site";
  warn(run, text);
}

namespace {

// The byte that ends a line of another kind than the file's.
char foreign_line_end(const TextInput& input) {
  switch (input.line_ends()) {
    case LineEnds::Cr:
      return lf;
    case LineEnds::Lf:
      return cr;
    default:
      return 0;
  }
}

void warn_line_ends(RunState& run, const TextInput& input, std::uint64_t count) {
  const bool cr_file = input.line_ends() == LineEnds::Cr;
  std::string text = "this line holds ";
  text += std::to_string(count);
  text += count == 1 ? " line end" : " line ends";
  text += " of another kind (";
  text += cr_file ? "LF" : "CR";
  text += "): the file's first line ends in ";
  text += !cr_file ? "LF" : input.first_end_crlf() ? "CR LF" : "CR";
  text += "; save the file with one kind of line end";
  warn(run, text);
}

}  // namespace

bool check_line_ends(RunState& run, const TextInput& input) {
  run.line.tally_byte = 0;
  const char other = foreign_line_end(input);
  if (other == 0) return false;
  const std::string_view text = run.line.text;
  if (run.line.rest != nullptr) {
    run.line.tally_byte = other;
    run.line.tally = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), other));
    return false;
  }
  if (std::memchr(text.data(), other, text.size()) == nullptr) return false;
  warn_line_ends(run, input,
                 static_cast<std::uint64_t>(std::count(text.begin(), text.end(), other)));
  return true;
}

bool finish_line_end_count(RunState& run, const TextInput& input) {
  run.line.tally_byte = 0;
  if (run.line.tally == 0) return false;
  warn_line_ends(run, input, run.line.tally);
  return true;
}

void warn_links_left_open(RunState& run) {
  for (const PageSlot& slot : run.pages.slots()) {
    const bool open = slot.link_state == LinkState::AddressPending || slot.link_left_open;
    if (!open || !slot.address_noted) continue;
    report_warning(run.console, slot.address.file, slot.address.number,
                   "link address without link text: " + slot.file_name +
                       " ends inside the link (add an l line after it)");
  }
}

}  // namespace skarvel
