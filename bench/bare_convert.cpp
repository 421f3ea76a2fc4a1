// The convert mode's body with nothing else: no header, no zero or 0x1A bytes, no reports, no
// file identity checks, no fault handling beyond the exit status. It reads and writes with the
// same buffer sizes as Skarvel and finds and copies short lines with Skarvel's own code, so its
// time is what a conversion through read and write costs on this machine, whatever the program
// around it.
//
//   bare_convert IN OUT     writes to OUT the "S " line of every line of IN
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "converter/short_lines.h"

namespace {

constexpr std::size_t in_size = 128 * 1024;
constexpr std::size_t out_size = 256 * 1024;
using skarvel::copy_short_line;
using skarvel::first_lf;
constexpr std::size_t window = skarvel::short_line;

int out_fd = -1;
std::vector<char> out(out_size + 2 * window);
std::size_t used = 0;

void flush() {
  for (std::size_t done = 0; done < used;) {
    const ssize_t n = write(out_fd, out.data() + done, used - done);
    if (n <= 0) {
      std::perror("write");
      std::exit(1);
    }
    done += static_cast<std::size_t>(n);
  }
  used = 0;
}

void put_line(const char* p, std::size_t size) {
  if (used + size + 4 + window > out_size) flush();
  if (size + 4 + window > out_size) {  // a line longer than the buffer: straight through
    out[0] = 'S';
    out[1] = ' ';
    used = 2;
    flush();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = write(out_fd, p + done, size - done);
      if (n <= 0) std::exit(1);
      done += static_cast<std::size_t>(n);
    }
    std::memcpy(out.data(), "\r\n", 2);
    used = 2;
    return;
  }
  char* at = out.data() + used;
  at[0] = 'S';
  at[1] = ' ';
  if (size < window) {
    copy_short_line(at + 2, p);
  } else {
    std::memcpy(at + 2, p, size);
  }
  at[size + 2] = '\r';
  at[size + 3] = '\n';
  used += size + 4;
}

// Converts the whole lines of [begin, end); returns how many bytes they took.
std::size_t convert(const char* begin, const char* end) {
  const char* p = begin;
  for (;;) {
    const char* lf = nullptr;
    if (static_cast<std::size_t>(end - p) > window) {
      if (const std::size_t n = first_lf(p); n < window) lf = p + n;
    }
    if (lf == nullptr) {
      lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (lf == nullptr) return static_cast<std::size_t>(p - begin);
    }
    put_line(p, static_cast<std::size_t>((lf > p && lf[-1] == '\r' ? lf - 1 : lf) - p));
    p = lf + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_convert IN OUT\n");
    return 2;
  }
  const int in_fd = open(argv[1], O_RDONLY);
  out_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0) {
    std::perror("open");
    return 1;
  }
  // A line longer than the buffer grows it; the slack lets a short line's window run past.
  std::vector<char> in(in_size + window);
  std::size_t kept = 0;
  for (;;) {
    if (kept == in.size() - window) in.resize(2 * in.size());
    const ssize_t n = read(in_fd, in.data() + kept, in.size() - window - kept);
    if (n < 0) {
      std::perror("read");
      return 1;
    }
    if (n == 0) break;
    const std::size_t filled = kept + static_cast<std::size_t>(n);
    const std::size_t taken = convert(in.data(), in.data() + filled);
    std::memmove(in.data(), in.data() + taken, filled - taken);
    kept = filled - taken;
  }
  if (kept > 0) {  // a last line with no line end stays without one
    if (used + kept + 2 > out_size) flush();
    out[used] = 'S';
    out[used + 1] = ' ';
    used += 2;
    flush();
    if (write(out_fd, in.data(), kept) != static_cast<ssize_t>(kept)) return 1;
  }
  flush();
  return close(out_fd) == 0 ? 0 : 1;
}
