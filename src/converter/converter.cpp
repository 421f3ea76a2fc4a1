#include "converter/converter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "console/error_catalogue.h"
#include "converter/short_lines.h"

namespace skarvel {

namespace {

constexpr std::string_view header_commands =
    "; Created by Skarvel converter\r\n"
    "; Commands:\r\n"
    "; d[N]           HTML filename\r\n"
    "; s|S[N]         HTML source\r\n"
    "; h|H[N]         Address of HTTP hypertext link\r\n"
    "; f|F[N]         Address of FTP hypertext link\r\n"
    "; m|M[N]         Address of E-mail hypertext link\r\n"
    "; l|L[N][b][i]   Text of hypertext link (with tags <B>,<I> support)\r\n"
    "; t|T[N][b][i]   Text (with tags <B>,<I> support)\r\n"
    "; i[N] filename  Insert file\r\n"
    "; See README.HTM for details\r\n"
    ";\r\n";

void write_checked(RunState& run, OutputFile& out, std::string_view bytes) {
  out.write(bytes);
  check_point(run);
}

// Writes one whole line as an "S " line, ended by `end` (CR LF, or an LF).
inline void put_line(OutputFile& out, const char* p, std::size_t size, LineEnd end) {
  if (char* at = out.room(size + 4 + short_line)) {
    at[0] = 'S';
    at[1] = ' ';
    if (size < short_line) {
      copy_short_line(at + 2, p);
    } else {
      std::memcpy(at + 2, p, size);
    }
    at[size + 2] = end.first;
    at[size + 3] = end.last;
    out.commit(size + 2 + end.size);
    return;
  }
  out.write("S ");
  out.write_line(std::string_view(p, size));
}

// Copies the whole lines in the input's buffer straight to the output, up to the first line that
// runs past the buffer or holds a zero byte: those few are put together one by one.
void copy_buffered_lines(TextInput& html, OutputFile& out) {
  const std::string_view block = html.buffered();
  if (block.empty()) return;
  const char* const begin = block.data();
  const char* const clean_end = begin + std::min(html.bytes_before_zero(), block.size());
  const char* p = begin;
  const std::string_view ends = out.line_end();
  const LineEnd line_end{ends.front(), ends.back(), ends.size()};
  for (;;) {
    const char* end = nullptr;
    if (static_cast<std::size_t>(clean_end - p) > short_line) {
      if (const std::size_t n = first_lf(p); n < short_line) end = p + n;
    }
    if (end == nullptr) {
      end = static_cast<const char*>(std::memchr(p, lf, static_cast<std::size_t>(clean_end - p)));
      if (end == nullptr) break;
    }
    const char* const cut = end > p && end[-1] == cr ? end - 1 : end;
    put_line(out, p, static_cast<std::size_t>(cut - p), line_end);
    p = end + 1;
  }
  html.pass(static_cast<std::size_t>(p - begin));
}

// One line's pieces, as they come: what a zero byte cuts off is dropped, line end included, and
// a CR at a piece's end is held until it is known whether the line end follows it.
class PieceWriter {
 public:
  explicit PieceWriter(OutputFile& out) : out_(out) {}
  void take(std::string_view piece) {
    if (cut_ || piece.empty()) return;
    if (const void* zero = std::memchr(piece.data(), '\0', piece.size()); zero != nullptr) {
      piece =
          piece.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - piece.data()));
      cut_ = true;
    }
    if (held_cr_ && (!piece.empty() || cut_)) {
      out_.write("\r");
      held_cr_ = false;
    }
    if (!cut_ && !piece.empty() && piece.back() == cr) {
      piece.remove_suffix(1);
      held_cr_ = true;
    }
    out_.write(piece);
  }
  // The line ended with an LF (a CR before it is the line end's), or with the data.
  void end(bool with_lf) {
    if (cut_) return;
    if (with_lf) {
      out_.write(out_.line_end());
    } else if (held_cr_) {
      out_.write("\r");
    }
  }

 private:
  OutputFile& out_;
  bool cut_ = false;
  bool held_cr_ = false;
};

// A line that runs past the buffer or holds a zero byte: passed on in pieces, so that a line of
// any length takes no more memory than the buffers. With `keep_last`, a last line that the data
// ends without a line end is an "s" line, which writes none; the first piece is held (a buffer's
// worth at most) until that is known.
void convert_line_in_pieces(TextInput& html, OutputFile& out, bool keep_last) {
  PieceWriter line(out);
  std::string_view piece = html.span_until(lf);
  if (keep_last) {
    const std::string head(piece);
    html.pass(piece.size());
    piece = html.span_until(lf);
    out.write(piece.empty() && html.peek() != lf ? "s " : "S ");
    line.take(head);
  } else {
    out.write("S ");
  }
  for (; !piece.empty(); piece = html.span_until(lf)) {
    line.take(piece);
    html.pass(piece.size());
  }
  // The end of the data, or a 0x1A, ends the line without a line end.
  const bool with_lf = html.peek() == lf;
  if (with_lf) html.pass(1);
  line.end(with_lf);
}

}  // namespace

std::string script_name_for(std::string_view html_name) {
  std::string name(html_name.size() > 3 ? html_name.substr(0, html_name.size() - 3) : "");
  return name + "txt";
}

void convert_html_to_source(TextInput& html, OutputFile& out, bool keep_last) {
  assert(html.slack() >= html_input_slack);
  while (!html.at_end()) {
    copy_buffered_lines(html, out);
    if (!html.at_end()) convert_line_in_pieces(html, out, keep_last);
  }
}

int run_convert(RunState& run, const std::string& html_name,
                std::optional<OutputLineEnds> line_ends) {
  Opened<ByteSource> opened = run.fs.open_for_reading(system_name(html_name, run.fs));
  if (opened.file == nullptr) {
    // An open that a stop signal cut short (a FIFO with no writer yet) found nothing missing.
    check_point(run);
    return report_input_not_found(run.console, html_name);
  }
  // One file in and one out: larger buffers than the build mode's, for fewer system calls.
  TextInput html(std::move(opened.file), run.io, html_name, 2 * TextInput::default_capacity,
                 html_input_slack);
  if (!run.quiet) {
    run.console.write("Found input file: ");
    say_line_or_stop(run, html_name);
    say_line_or_stop(run, "");
  }
  const std::string script_name = script_name_for(html_name);

  const std::optional<FileId> target = run.fs.identity(system_name(script_name, run.fs));
  if (script_name == html_name || (target.has_value() && target == html.identity())) {
    std::string message = "Output file " + script_name + " would overwrite the input file :-((";
    run.console.write_colored_line(cut_message(message), color::light_red);
    return status_input_problem;
  }
  // The console's own file would get the script and the console's lines mixed.
  if (target.has_value() && (target == run.console_file || target == run.error_file)) {
    std::string message = "Output file " + script_name + " is where the console output goes :-((";
    run.console.write_colored_line(cut_message(message), color::light_red);
    return status_input_problem;
  }

  if (!run.quiet) {
    std::string message = "Converting HTML file " + html_name + " to text file " + script_name;
    message += "...";
    run.console.write_colored_line(cut_message(message), color::yellow);
  }
  // Refused before the script is created, so that no script of an earlier run is lost.
  refuse_utf16(run, html, html_name);
  Opened<ByteSink> created = run.fs.create(system_name(script_name, run.fs));
  if (created.file == nullptr) {
    run.io.record(created.error_number, "creating", script_name,
                  created.busy ? "another run is writing it" : "");
  }
  check_point(run);
  OutputFile out(std::move(created.file), run.io, 2 * run.write_buffer_size, script_name);
  out.end_lines_with(line_ends.value_or(OutputLineEnds::CrLf));
  // The header's lines end as the script's do.
  std::string header = "; Source for HTML file " + html_name + "\r\n";
  header += header_commands;
  header += "d1 " + html_name + "\r\n;\r\n";
  if (line_ends == OutputLineEnds::Lf) std::erase(header, cr);
  write_checked(run, out, header);

  convert_html_to_source(html, out, line_ends.has_value());
  out.close();
  check_point(run);
  html.close();
  check_point(run);
  if (run.quiet) return 0;
  say_line_or_stop(run, "");
  run.console.write("File ");
  run.console.write(script_name);
  say_line_or_stop(run, " successfully created.");
  return 0;
}

}  // namespace skarvel
