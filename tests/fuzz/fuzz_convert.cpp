// Converts whatever HTML bytes the fuzzer makes, over in-memory disks that cut reads and buffer
// writes in different ways, which must not change a byte of the outcome, and checks the script's
// body against the conversion rule written out plainly, byte by byte.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "every_disk_shape.h"

namespace {

std::string plain_body(const std::string& html) {
  const std::size_t end = std::min(html.find('\x1a'), html.size());
  std::string body;
  for (std::size_t start = 0; start < end;) {
    const std::size_t lf = std::min(html.find('\n', start), end);
    std::string line = html.substr(start, lf - start);
    const bool ended = lf < end;
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    // A zero byte ends what is taken of its line, line end included.
    if (const std::size_t zero = line.find('\0'); zero != std::string::npos) {
      body += "S " + line.substr(0, zero);
    } else {
      body += "S " + line + (ended ? "\r\n" : "");
    }
    start = lf + 1;
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html(reinterpret_cast<const char*>(data), size);
  const skarvel::fuzz::Outcome outcome =
      skarvel::fuzz::run_in_every_shape({"page.htm", "/c"}, {{"page.htm", html}}, false, html);
  if (outcome.files.at("page.htm") != html) std::abort();  // the input is never touched
  // A UTF-16 page is refused, and no script is written.
  if (html.starts_with("\xff\xfe") || html.starts_with("\xfe\xff")) {
    if (outcome.status != EILSEQ || outcome.files.count("page.txt") != 0) std::abort();
    return 0;
  }
  if (outcome.status != 0) std::abort();
  const std::string& script = outcome.files.at("page.txt");
  const std::string header_end = "d1 page.htm\r\n;\r\n";
  const std::size_t body = script.find(header_end);
  if (body == std::string::npos) std::abort();
  if (script.compare(body + header_end.size(), std::string::npos, plain_body(html)) != 0) {
    std::abort();
  }
  return 0;
}
