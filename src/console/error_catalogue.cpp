#include "console/error_catalogue.h"

#include <string>

namespace skarvel {

std::string_view message_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::LinkTextWithoutAddress:
      return ": Address (H,F,M) is missing, but link text (L) found!";
    case ErrorCode::AddressWithoutLinkText:
      return ": Address (H,F,M) found, but link text (L) is missing!";
    case ErrorCode::InvalidAddressFormat:
      return ": Invalid address format!";
    case ErrorCode::InvalidFileNumberFormat:
      return ": Invalid file number format!";
    case ErrorCode::ParameterMissing:
      return ": Command found, but parameter missing!";
    case ErrorCode::NoOutputFiles:
      return "Output filename(s) not specified !!!";
    case ErrorCode::UndefinedOutputFile:
      return ": Invalid output file number! You need determine it previously!";
    case ErrorCode::NoInputFile:
      return "Input file not specified :-(( See readme.txt";
    case ErrorCode::IncludeFileNotFound:
      return ": Include file not found!";
    case ErrorCode::OutputOverwritesInput:
      return ": Output file would overwrite an input file!";
    case ErrorCode::IncludeIsPage:
      return ": Include file is a page being written!";
    case ErrorCode::PageIsConsole:
      return ": Output file is where the console output goes!";
  }
  return {};
}

int report_input_not_found(Console& console, std::string_view name) {
  std::string message = "Input file ";
  message += name;
  message += " not found :-((";
  console.write_colored_line(cut_message(message), color::light_red);
  return status_input_problem;
}

void write_usage(Console& console) {
  console.write("Usage: SKARVEL filename [/c]\n");
  console.write("        /c: Convert HTML file to Text file\n");
}

void write_help(Console& console) {
  write_usage(console);
  console.write(
      "\n"
      "Builds the pages of the page script 'filename'; with /c, turns the HTML file\n"
      "'filename' into a page script. Names are relative to the current folder.\n"
      "Options, each a word of its own before the script's name (not with /c):\n"
      "  --strict            end with status 1 when errors were found in the script\n"
      "  --error-format=gnu  also write each error in the script to standard error\n"
      "                      as \"FILE:LINE: error: TEXT\", the form editors read\n"
      "  --depfile=FILE      after the build, write FILE: a make rule by which the\n"
      "                      pages depend on the script and its include files\n"
      "Script lines may end in CR LF, CR or LF: the first line end of a script or\n"
      "include file decides for the whole file. A UTF-8 byte order mark at the start\n"
      "of a file is skipped. An address that already starts with http:// or https://\n"
      "(h lines), ftp:// (f) or mailto: (m), in any case, gets no second one.\n"
      "Exit status: 0 when the run reaches its end (also after errors in the script:\n"
      "see \"Found errors\"; with --strict, 1), 10 when the input file cannot be\n"
      "opened or would be overwritten, 64 when the command line fits neither form\n"
      "above or holds an unknown option, otherwise the error number of a failed file\n"
      "operation, reported as \"Run-time error N: TEXT (what failed, line L of FILE)\".\n"
      "More in README.HTM, readme.txt and the man page skarvel(1).\n");
}

namespace {

// "FILE:LINE: error: TEXT", or "FILE: error: TEXT" for the error that has no line: the form of
// compilers, which editors and their problem matchers read.
void write_error_line(Console& console, ErrorCode code, std::uint16_t line_number,
                      std::string_view detail) {
  std::string line(console.line_file());
  if (code != ErrorCode::NoOutputFiles) {
    line += ':';
    line += std::to_string(line_number);
  }
  line += ": error: ";
  std::string_view text = message_text(code);
  if (text.starts_with(": ")) text.remove_prefix(2);
  if (!detail.empty()) {
    if (text.ends_with('!')) text.remove_suffix(1);
    line += text;
    line += ": ";
    line += detail;
  } else {
    line += text;
  }
  line += '\n';
  console.write_error_line(line);
}

}  // namespace

void report_error(Console& console, ErrorCode code, std::uint16_t line_number,
                  std::string_view detail) {
  if (console.writes_error_lines() && code != ErrorCode::NoInputFile) {
    write_error_line(console, code, line_number, detail);
  }
  std::uint8_t saved = console.text_attribute();
  switch (code) {
    case ErrorCode::NoOutputFiles:
      console.write_colored_line(message_text(code), color::light_red);
      // The caller's next output ends this line.
      console.set_text_color(color::light_red);
      console.write("ERROR! Line ");
      console.write_number(line_number);
      console.set_text_color(saved);
      break;
    case ErrorCode::NoInputFile:
      console.write_colored_line(message_text(code), color::light_red);
      console.line_end();
      write_usage(console);
      break;
    default:
      console.set_text_color(color::light_red);
      console.write("ERROR! Line ");
      console.write_number(line_number);
      console.write(message_text(code));
      console.line_end();
      console.set_text_color(saved);
      break;
  }
  console.count_error();
}

void report_warning(Console& console, std::string_view file, std::uint16_t line_number,
                    std::string_view text) {
  if (!console.takes_warnings()) return;
  std::string line(file);
  line += ':';
  line += std::to_string(line_number);
  line += ": warning: ";
  line += text;
  line += '\n';
  console.write_warning_line(line);
}

}  // namespace skarvel
