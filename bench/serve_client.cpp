// The serve benchmark's clients, for `skarvel --serve` on 127.0.0.1. Linux only. Not a test.
//
//   serve_client edits PORT TEMPLATE FILE COUNT FOLDER PAGE PID
//       COUNT saves of FILE, each the bytes of TEMPLATE with "@@" made "edit-N", and for each
//       one line "N PAGES_MS TOLD_MS RSS_KIB": from before the save to the close of PAGE in
//       FOLDER holding "edit-N" (inotify), to the build event that names PAGE on a connection
//       to /.skarvel/events, and VmRSS of process PID once both came.
//   serve_client load PORT CLIENTS STOP LIST
//       CLIENTS connections on threads of their own, each asking for pages of LIST (one name a
//       line) in turn with keep-alive until the file STOP exists; prints "REQUESTS FAILED HALF":
//       a failed request is a connection or a status that is not 200, a half page one whose
//       length differs from Content-Length or whose bytes before the live script's tag do not
//       end with the page's closing line.
//   serve_client soak PORT STALLED CLIENTS LIST LARGE TEMPLATE FILE COUNT PAGE PID
//       STALLED connections that ask for LARGE and read its head and nothing more, beside the
//       CLIENTS of load, while COUNT saves of FILE (from TEMPLATE, as for edits) are each waited
//       for until the build event that names PAGE comes; prints "REQUESTS FAILED HALF MAX_MS
//       P99_MS OVER_ONE REBUILD_MED_MS REBUILD_MAX_MS PEAK_KIB HWM_KIB STALLED": the longest and
//       the 99th percentile of the clients' requests sent from the first save on, those of them
//       during which two build events or more came (each ends a rebuild), the save-to-event
//       times, the largest VmRSS of
//       process PID sampled every 10 ms from the first stalled connection on, its VmHWM at the
//       end, and the stalled connections that got their head.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

long status_kib(const std::string& pid, const std::string& field) {
  const std::string status = read_file("/proc/" + pid + "/status");
  const std::size_t at = status.find(field + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 1);
}

long rss_kib(const std::string& pid) {
  return status_kib(pid, "VmRSS");
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int edits(char** argv) {
  const int port = std::atoi(argv[2]);
  const std::string text = read_file(argv[3]);
  const std::string file = argv[4];
  const int count = std::atoi(argv[5]);
  const std::string folder = argv[6];
  const std::string page = argv[7];
  const std::string pid = argv[8];
  const int events = connect_to(port);
  if (events < 0 || !send_all(events, "GET /.skarvel/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                                          std::to_string(port) + "\r\n\r\n")) {
    std::perror("events");
    return 2;
  }
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    std::perror("inotify");
    return 2;
  }
  std::string stream;
  char buffer[64 * 1024];
  // The server sends the last build's event at once: it is no answer to a save.
  while (stream.find("}\n\n") == std::string::npos) {
    const ssize_t got = recv(events, buffer, sizeof buffer, 0);
    if (got <= 0) {
      std::fprintf(stderr, "serve_client: no event of the first build\n");
      return 1;
    }
    stream.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string named = "\"/" + page + "\"";
  for (int i = 1; i <= count; ++i) {
    const std::string mark = "edit-" + std::to_string(i);
    std::string bytes = text;
    bytes.replace(bytes.find("@@"), 2, mark);
    // What came before the save is of an earlier build.
    stream.clear();
    const Clock::time_point saved = Clock::now();
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    Clock::time_point written{};
    Clock::time_point told{};
    const Clock::time_point give_up = saved + std::chrono::minutes(1);
    while (written == Clock::time_point{} || told == Clock::time_point{}) {
      pollfd ready[2] = {{events, POLLIN, 0}, {watch, POLLIN, 0}};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
      if (left.count() <= 0 || poll(ready, 2, static_cast<int>(left.count())) <= 0) {
        std::fprintf(stderr, "serve_client: edit %d not seen within a minute\n", i);
        return 1;
      }
      const Clock::time_point now = Clock::now();
      if (ready[0].revents != 0) {
        const ssize_t got = recv(events, buffer, sizeof buffer, 0);
        if (got <= 0) {
          std::fprintf(stderr, "serve_client: the event stream ended\n");
          return 1;
        }
        stream.append(buffer, static_cast<std::size_t>(got));
        if (told == Clock::time_point{} && stream.find(named) != std::string::npos) told = now;
      }
      if (ready[1].revents != 0) {
        const ssize_t got = read(watch, buffer, sizeof buffer);
        for (const char* at = buffer; at < buffer + got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          at += sizeof(inotify_event) + event->len;
          if (event->len > 0 && event->name == page &&
              read_file(folder + "/" + page).find(mark) != std::string::npos) {
            written = now;
          }
        }
      }
    }
    std::printf("%d %.3f %.3f %ld\n", i, ms(written - saved), ms(told - saved), rss_kib(pid));
    std::fflush(stdout);
  }
  return 0;
}

// One client's answer, read whole: the status, the length it says, and the body.
struct Answer {
  int status = 0;
  long length = -1;
  std::string body;
};

// The system's clock in nanoseconds, as the times that it stamps on what a socket takes in.
std::int64_t now_ns() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Stamps on the bytes a socket takes in the time they came, whenever a thread reads them.
void stamp_arrivals(int fd) {
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
}

// recv(), and with `came` the time the system took in the bytes read (of a socket given to
// stamp_arrivals).
ssize_t receive(int fd, char* buffer, std::size_t size, std::int64_t* came = nullptr) {
  if (came == nullptr) return recv(fd, buffer, size, 0);
  iovec bytes{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &bytes;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(fd, &message, 0);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); got > 0 && c != nullptr;
       c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec at;
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      *came = static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
    }
  }
  return got;
}

// `came`: the time the answer's last bytes came.
bool read_answer(int fd, std::string& pending, Answer& answer, std::int64_t* came = nullptr) {
  char buffer[64 * 1024];
  std::size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = receive(fd, buffer, sizeof buffer, came);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string head = pending.substr(0, head_end);
  answer.status = std::atoi(head.c_str() + head.find(' ') + 1);
  const std::size_t field = head.find("Content-Length: ");
  if (field == std::string::npos) return false;
  answer.length = std::atol(head.c_str() + field + 16);
  pending.erase(0, head_end + 4);
  while (pending.size() < static_cast<std::size_t>(answer.length)) {
    const ssize_t got = receive(fd, buffer, sizeof buffer, came);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t taken = std::min(pending.size(), static_cast<std::size_t>(answer.length));
  answer.body = pending.substr(0, taken);
  pending.erase(0, taken);
  return true;
}

// A page of the benchmark's site as the server sends it: the file, which ends with its closing
// line (and has no "</body"), then the tag of the live script once.
bool whole(const std::string& body) {
  const std::size_t tag = body.find("<script src=\"/.skarvel/live.js\" data-build=\"");
  if (tag == std::string::npos || body.find("<script src=", tag + 1) != std::string::npos)
    return false;
  constexpr std::string_view closing = "</font>\r\n";
  constexpr std::string_view tag_end = "\"></script>";
  return tag >= closing.size() &&
         body.compare(tag - closing.size(), closing.size(), closing) == 0 &&
         body.size() >= tag_end.size() &&
         body.compare(body.size() - tag_end.size(), tag_end.size(), tag_end) == 0;
}

std::vector<std::string> read_list(const char* name) {
  std::vector<std::string> lines;
  std::ifstream list(name);
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// What the clients of load() and soak() count together.
struct LoadCounts {
  std::atomic<long> requests{0};
  std::atomic<long> failed{0};
  std::atomic<long> half{0};
};

// One client that asks for `pages` in turn (from the `first`) on a connection it keeps, and makes
// again after a failure, until `done`. With `spans`, the system's arrival times are stamped and
// each whole answer's start and end go there.
void load_pages(int port, const std::vector<std::string>& pages, std::size_t first,
                const std::atomic<bool>& done, LoadCounts& counts,
                std::vector<std::pair<std::int64_t, std::int64_t>>* spans = nullptr) {
  const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  int fd = -1;
  std::string pending;
  for (std::size_t i = first; !done.load(); ++i) {
    if (fd < 0) {
      fd = connect_to(port);
      pending.clear();
      if (fd < 0) {
        ++counts.failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (spans != nullptr) stamp_arrivals(fd);
    }
    Answer answer;
    ++counts.requests;
    const std::int64_t start = now_ns();
    std::int64_t end = 0;
    if (!send_all(fd, "GET /" + pages[i % pages.size()] + " HTTP/1.1" + host) ||
        !read_answer(fd, pending, answer, spans != nullptr ? &end : nullptr) ||
        answer.status != 200) {
      ++counts.failed;
      close(fd);
      fd = -1;
      continue;
    }
    if (spans != nullptr) spans->emplace_back(start, end);
    if (answer.body.size() != static_cast<std::size_t>(answer.length) || !whole(answer.body))
      ++counts.half;
  }
  if (fd >= 0) close(fd);
}

int load(char** argv) {
  const int port = std::atoi(argv[2]);
  const int clients = std::atoi(argv[3]);
  const std::string stop = argv[4];
  const std::vector<std::string> pages = read_list(argv[5]);
  std::atomic<bool> done{false};
  LoadCounts counts;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back(
        [&, c] { load_pages(port, pages, static_cast<std::size_t>(c) * 7, done, counts); });
  }
  while (access(stop.c_str(), F_OK) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  done = true;
  for (std::thread& t : threads)
    t.join();
  std::printf("%ld %ld %ld\n", counts.requests.load(), counts.failed.load(), counts.half.load());
  return 0;
}

int soak(char** argv) {
  const int port = std::atoi(argv[2]);
  const int stalled_count = std::atoi(argv[3]);
  const int clients = std::atoi(argv[4]);
  const std::vector<std::string> pages = read_list(argv[5]);
  const std::string large = argv[6];
  const std::string text = read_file(argv[7]);
  const std::string file = argv[8];
  const int count = std::atoi(argv[9]);
  const std::string named = "\"/" + std::string(argv[10]) + "\"";
  const std::string pid = argv[11];
  const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";

  // The build events, each with the time it came. All the times are the system's, stamped on
  // what the sockets take in: the threads of 200 clients on a busy machine read it late.
  std::mutex mutex;
  std::condition_variable heard;
  std::vector<std::int64_t> event_times;
  std::string stream;
  const int events = connect_to(port);
  if (events >= 0) stamp_arrivals(events);
  if (events < 0 || !send_all(events, "GET /.skarvel/events HTTP/1.1" + host)) {
    std::perror("events");
    return 2;
  }
  std::atomic<bool> done{false};
  std::thread listener([&] {
    char buffer[64 * 1024];
    for (;;) {
      std::int64_t now = 0;
      const ssize_t got = receive(events, buffer, sizeof buffer, &now);
      if (got <= 0) break;
      const std::lock_guard<std::mutex> lock(mutex);
      const std::size_t before = stream.size();
      stream.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t at = before >= 3 ? before - 3 : 0;
           (at = stream.find("}\n\n", at)) != std::string::npos; at += 3) {
        event_times.push_back(now);
      }
      heard.notify_all();
    }
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!heard.wait_for(lock, std::chrono::minutes(1), [&] { return !event_times.empty(); })) {
      std::fprintf(stderr, "serve_client: no event of the first build\n");
      return 1;
    }
  }

  long peak = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak, rss_kib(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  // Clients that ask for the largest file and never read its body: a small window keeps the
  // system from taking much of it in for them.
  std::vector<int> stalled;
  int stalled_heads = 0;
  for (int i = 0; i < stalled_count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int window = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !send_all(fd, "GET /" + large + " HTTP/1.1" + host)) {
      close(fd);
      continue;
    }
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &byte, 1, 0) == 1)
      head += byte;
    if (head.starts_with("HTTP/1.1 200")) ++stalled_heads;
    stalled.push_back(fd);
  }

  // The clients of load, each request timed.
  LoadCounts counts;
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> spans(
      static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      load_pages(port, pages, static_cast<std::size_t>(c) * 7, done, counts,
                 &spans[static_cast<std::size_t>(c)]);
    });
  }

  std::vector<double> rebuilds;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::int64_t first_save = now_ns();
  for (int i = 1; i <= count; ++i) {
    std::string bytes = text;
    bytes.replace(bytes.find("@@"), 2, "soak-" + std::to_string(i));
    std::size_t seen;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stream.clear();
      seen = event_times.size();
    }
    const std::int64_t saved = now_ns();
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (!heard.wait_for(lock, std::chrono::minutes(1), [&] {
          return event_times.size() > seen && stream.find(named) != std::string::npos;
        })) {
      std::fprintf(stderr, "serve_client: save %d not told within a minute\n", i);
      return 1;
    }
    rebuilds.push_back(static_cast<double>(event_times.back() - saved) / 1e6);
  }
  done = true;
  for (std::thread& t : threads)
    t.join();
  sampler.join();
  const long hwm = status_kib(pid, "VmHWM");
  shutdown(events, SHUT_RDWR);
  listener.join();
  close(events);
  for (const int fd : stalled)
    close(fd);

  std::vector<double> waits;
  long over_one = 0;
  for (const auto& client : spans) {
    for (const auto& [start, end] : client) {
      // The clients' first requests meet the stalled ones' first pieces, and no rebuild.
      if (start < first_save) continue;
      waits.push_back(static_cast<double>(end - start) / 1e6);
      const auto first = std::upper_bound(event_times.begin(), event_times.end(), start);
      const auto last = std::lower_bound(event_times.begin(), event_times.end(), end);
      if (last - first >= 2) ++over_one;
    }
  }
  std::sort(waits.begin(), waits.end());
  std::sort(rebuilds.begin(), rebuilds.end());
  const double max_wait = waits.empty() ? 0 : waits.back();
  const double p99 = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
  std::printf("%ld %ld %ld %.1f %.1f %ld %.1f %.1f %ld %ld %d\n", counts.requests.load(),
              counts.failed.load(), counts.half.load(), max_wait, p99, over_one,
              rebuilds[rebuilds.size() / 2], rebuilds.back(), peak, hwm, stalled_heads);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "edits" && argc == 9) return edits(argv);
  if (mode == "load" && argc == 6) return load(argv);
  if (mode == "soak" && argc == 12) {
    // A connection for each client, stalled or not, and some to spare.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
    return soak(argv);
  }
  std::fprintf(stderr,
               "usage: serve_client edits PORT TEMPLATE FILE COUNT FOLDER PAGE PID\n"
               "       serve_client load PORT CLIENTS STOP LIST\n"
               "       serve_client soak PORT STALLED CLIENTS LIST LARGE TEMPLATE FILE COUNT "
               "PAGE PID\n");
  return 2;
}
