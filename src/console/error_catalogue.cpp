/*
 * Gives each ErrorCode its message text and writes the console's reports: coloured error reports
 * with the colour in force put back afterwards, the "cannot open" line for the input file,
 * warnings, and the usage and help text. report_error asks the console whether it writes error
 * lines or keeps findings, builds the shared TEXT only when one of them wants it, then prints the
 * LightRed report and counts it. The error line and the finding share that TEXT, so the two always
 * agree.
 */
#include "console/error_catalogue.h"

#include <string>

namespace skarvel {

// Most messages begin with ": " so that they follow "ERROR! Line N"; NoOutputFiles and NoInputFile
// are whole lines that stand alone.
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
    case ErrorCode::ValueWithoutName:
      return ": Value (V) found, but NAME= is missing!";
    case ErrorCode::InvalidValueName:
      return ": Invalid value name (a letter or _, then letters, digits, _; 64 at most)!";
    case ErrorCode::BuiltInValue:
      return ": Value name is built in (page, root)!";
    case ErrorCode::ValueTooLong:
      return ": Value too long (over 64 KiB, or 1 MiB for all values)!";
  }
  // Reached only by a value that matches no enumerator; it gives an empty message.
  return {};
}

int report_input_not_found(Console& console, std::string_view name) {
  std::string message = "Input file ";
  message += name;
  message += " not found :-((";
  // A long file name would make the line too long, so cut_message shortens it to 255 bytes at
  // most, never inside a UTF-8 letter.
  console.write_colored_line(cut_message(message), color::light_red);
  console.note_finding({std::string(name), 0, false, "Input file not found"});
  return status_input_problem;
}

// Writes in whatever colour is in force; report_error calls this right after an empty line for
// NoInputFile.
void write_usage(Console& console) {
  console.write("Usage: SKARVEL filename [/c]\n");
  console.write("        /c: Convert HTML file to Text file\n");
}

void write_help(Console& console) {
  write_usage(console);
  console.write(
      "\n"
      "Builds the pages of the page script 'filename'; with /c, turns the HTML file\n"
      "'filename' into a page script (several before /c: each one). Names are\n"
      "relative to the current folder.\n"
      "Options, each a word of its own before the script's name (/c takes --quiet\n"
      "and --line-ends):\n"
      "  --quiet             show only errors, their total and run-time failures\n"
      "  --line-ends=lf|crlf end the pages' lines so (default: crlf); with /c, the\n"
      "                      script's, whose last line then keeps the HTML file's\n"
      "                      want of a line end (an s line)\n"
      "  --no-closing-line   write no closing </font> line at the end of the pages\n"
      "  --out=DIR           write the pages under the folder DIR, made as needed, as\n"
      "                      their d lines name them inside it (a name that leads out\n"
      "                      of it is a run-time error); scripts and include files\n"
      "                      are still read from the current folder; DIR is the\n"
      "                      site's top for --check-links and the folder --serve\n"
      "                      serves\n"
      "  --strict            end with status 1 when errors or warnings were found\n"
      "  --no-warnings       neither write nor count warnings (below)\n"
      "  --error-format=gnu  also write each error in the script to standard error\n"
      "                      as \"FILE:LINE: error: TEXT\", the form editors read\n"
      "  --depfile=FILE      after the build, write FILE: a make rule by which the\n"
      "                      pages depend on the script and its include files\n"
      "  --jobs=N            with two or more scripts, build N at once (default: one\n"
      "                      for each processor)\n"
      "  --check-links       after the build, warn of each local link (href, src) of\n"
      "                      the pages that leads to no page of the run or file, or\n"
      "                      to no id there for its #fragment\n"
      "  --watch             after the build, rebuild the scripts whose files change,\n"
      "                      a line for each rebuild (its errors and warnings also\n"
      "                      on standard error), until Ctrl-C (status 130)\n"
      "  --poll              --watch, looking at the files every 300 ms: for folders\n"
      "                      that send no change events (network drives)\n"
      "  --serve[=[ADDR:]PORT]\n"
      "                      watch as --watch does, and serve the current folder to\n"
      "                      this machine's browser at http://127.0.0.1:8080/ (or\n"
      "                      ADDR:PORT): a page reloads when a rebuild rewrites it,\n"
      "                      and shows the rebuild's errors and warnings over it; for\n"
      "                      the author's own machine, not for publishing a site\n"
      "Two or more script names (or HTML files before /c) are each their own run,\n"
      "their output whole and in the order named, after one banner; the status is\n"
      "the first one's that did not end with 0.\n"
      "Script lines may end in CR LF, CR or LF: the first line end of a script or\n"
      "include file decides for the whole file. Lines are numbered as editors number\n"
      "them, empty lines counted. A UTF-8 byte order mark at the start of a file is\n"
      "skipped; a file that starts with a UTF-16 one is refused (a run-time error).\n"
      "An address that already starts with http:// or https:// (h lines), ftp:// (f)\n"
      "or mailto: (m), in any case, gets no second one, nor does a local address of\n"
      "an h line: one that starts with /, ./, ../ or #.\n"
      "Warnings, \"FILE:LINE: warning: TEXT\" on standard error, name lines that do\n"
      "nothing or not what they seem to mean: a first byte that is no command letter\n"
      "(d s e v h f m l t i, either case) and no ; (a comment); a separator of s, e,\n"
      "v, h, f or m that is no blank or tab, and is dropped; an l or t line with\n"
      "neither a space nor a flag after the command; a d line with two page digits,\n"
      "or a page name that starts with a blank; an i line in an include file; a value\n"
      "a page does not have; a link address that still waits for its link text at\n"
      "the end of the script; an h address without a scheme that names a file of the\n"
      "site (about.htm: write ./about.htm); the first line of a file that holds line\n"
      "ends of another kind than its first.\n"
      "Exit status: 0 when the run reaches its end (also after errors in the script,\n"
      "see \"Found errors\", and warnings; with --strict, 1), 10 when the input file\n"
      "cannot be opened or would be overwritten, 64 when the command line fits\n"
      "neither form above or holds an unknown option (standard error names the word\n"
      "and the nearest option), otherwise the error number of a failed file\n"
      "operation (or of a port --serve cannot have), reported as \"Run-time error N:\n"
      "TEXT (what failed, line L of FILE)\".\n"
      "More in README.HTM, readme.txt and the man page skarvel(1).\n");
}

namespace {

// TEXT of the error line: the message without its leading ": ", and a `detail` (the name of a
// file not found) as ": DETAIL" in place of its "!".
std::string error_line_text(ErrorCode code, std::string_view detail) {
  // Example: IncludeFileNotFound with detail "x.txt" goes from ": Include file not found!" to
  // "Include file not found!", loses its "!", and becomes "Include file not found: x.txt"; with no
  // detail the result is "Include file not found!".
  std::string_view text = message_text(code);
  if (text.starts_with(": ")) text.remove_prefix(2);
  // Messages with no leading ": ", such as NoOutputFiles, pass through as they are.
  if (detail.empty()) return std::string(text);
  if (text.ends_with('!')) text.remove_suffix(1);
  std::string line(text);
  line += ": ";
  line += detail;
  return line;
}

// "FILE:LINE: error: TEXT", or "FILE: error: TEXT" for the error that has no line: the form of
// compilers, which editors and their problem matchers read.
void write_error_line(Console& console, ErrorCode code, LineNumber line_number,
                      std::string_view text) {
  // line_file names the file whose lines are being read, which can be an include file.
  std::string line(console.line_file());
  // NoOutputFiles belongs to no line, so it gets the form "FILE: error: TEXT" with no line number.
  if (code != ErrorCode::NoOutputFiles) {
    line += ':';
    line += std::to_string(line_number);
  }
  line += ": error: ";
  line += text;
  line += '\n';
  // The line is given whole, newline included, to the console's error-line output.
  console.write_error_line(line);
}

}  // namespace

void report_error(Console& console, ErrorCode code, LineNumber line_number,
                  std::string_view detail) {
  // NoInputFile never produces an error line or a finding; for other codes TEXT is built only when
  // the console wants at least one of the two.
  if (code != ErrorCode::NoInputFile &&
      (console.writes_error_lines() || console.keeps_findings())) {
    std::string text = error_line_text(code, detail);
    if (console.writes_error_lines()) write_error_line(console, code, line_number, text);
    // Matches the error line, which has no line number for NoOutputFiles.
    const LineNumber line = code == ErrorCode::NoOutputFiles ? 0 : line_number;
    console.note_finding({std::string(console.line_file()), line, false, std::move(text)});
  }
  // The colour in force is saved so that each red stretch can hand it back to the caller.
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
    // Message, then an empty line, then the usage lines in the colour in force.
    case ErrorCode::NoInputFile:
      console.write_colored_line(message_text(code), color::light_red);
      console.line_end();
      write_usage(console);
      break;
    default:
      console.set_text_color(color::light_red);
      console.write("ERROR! Line ");
      console.write_number(line_number);
      // A line number alone would point into the script, whose own line of that number is
      // another.
      if (const std::string_view include = console.include_file(); !include.empty()) {
        console.write(" of ");
        console.write(include);
      }
      console.write(message_text(code));
      // Only this code shows the detail on the console, in brackets after the message; for other
      // codes the detail reaches only TEXT.
      if (code == ErrorCode::IncludeFileNotFound && !detail.empty()) {
        console.write(" (");
        console.write(detail);
        console.write(")");
      }
      // The line is ended while the colour is still red, so the newline comes before the colour
      // change, as the test's "\n<Default>" shows.
      console.line_end();
      console.set_text_color(saved);
      break;
  }
  // Every path ends here, so each report is counted, even when a pending file failure keeps the
  // report from being printed.
  console.count_error();
}

void report_warning(Console& console, std::string_view file, LineNumber line_number,
                    std::string_view text) {
  // When the console takes no warnings, the warning is neither written nor noted as a finding.
  if (!console.takes_warnings()) return;
  std::string line(file);
  line += ':';
  line += std::to_string(line_number);
  line += ": warning: ";
  line += text;
  line += '\n';
  console.write_warning_line(line);
  // The finding is marked as a warning (true) and keeps the bare TEXT, without the "FILE:LINE:
  // warning: " prefix.
  console.note_finding({std::string(file), line_number, true, std::string(text)});
}

}  // namespace skarvel
