// The watch benchmark's clock: saves a file as an editor does and measures how long a watching
// program takes to write the pages again. Linux only (inotify). Not a test.
//
//   watch_latency FILE BYTES FOLDER MARKER PAGE
//       Writes the bytes of the file BYTES to FILE (open, write, close: a save), then waits
//       until PAGE in FOLDER is written and closed (or renamed into place) holding MARKER.
//   watch_latency FILE BYTES FOLDER MARKER COUNT
//       The same, until COUNT different .htm files in FOLDER have been written since the save,
//       each holding MARKER (checked once they all are).
//
// Prints the milliseconds from before the save to the last page's close; exit status 1 when no
// such pages come within a minute.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool holds(const std::string& path, const std::string& marker) {
  return read_file(path).find(marker) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: watch_latency FILE BYTES FOLDER MARKER PAGE|COUNT\n");
    return 2;
  }
  const std::string file = argv[1];
  const std::string bytes = read_file(argv[2]);
  const std::string folder = argv[3];
  const std::string marker = argv[4];
  const std::string target = argv[5];
  const bool count_mode = target.find_first_not_of("0123456789") == std::string::npos;
  const std::size_t count = count_mode ? std::stoul(target) : 1;

  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    std::perror("inotify");
    return 2;
  }

  const Clock::time_point saved = Clock::now();
  const int out = open(file.c_str(), O_WRONLY | O_TRUNC);
  if (out < 0 || write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      close(out) != 0) {
    std::perror(file.c_str());
    return 2;
  }

  std::set<std::string> written;
  Clock::time_point last = saved;
  alignas(inotify_event) char buffer[64 * 1024];
  const Clock::time_point give_up = saved + std::chrono::minutes(1);
  bool done = false;
  while (!done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
      std::fprintf(stderr, "watch_latency: %zu of %zu pages after a minute\n", written.size(),
                   count);
      return 1;
    }
    const ssize_t got = read(fd, buffer, sizeof buffer);
    const Clock::time_point now = Clock::now();
    for (const char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (count_mode) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".htm") != 0) continue;
        if (written.insert(name).second) last = now;
        done = written.size() >= count;
      } else if (name == target && holds(folder + "/" + name, marker)) {
        last = now;
        done = true;
      }
      if (done) break;
    }
  }
  for (const std::string& name : written) {
    if (!holds(folder + "/" + name, marker)) {
      std::fprintf(stderr, "watch_latency: %s lacks %s\n", name.c_str(), marker.c_str());
      return 1;
    }
  }
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(last - saved).count());
  return 0;
}
