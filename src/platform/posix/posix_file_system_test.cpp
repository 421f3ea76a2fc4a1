#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/io_status.h"

namespace skarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of its own under the system's temporary folder, removed with its files at the end.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "skarvel-posix-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string fifo(const std::string& name) const {
    const std::string path = (path_ / name).string();
    return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
  }
  std::string name(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Everything a source gives up to its end; "error N" when a read fails.
std::string read_all(ByteSource& source) {
  std::string got;
  char buffer[64];
  for (;;) {
    int error_number = 0;
    const std::ptrdiff_t n = source.read(buffer, sizeof buffer, error_number);
    if (n < 0) return got + "error " + std::to_string(error_number);
    if (n == 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// A FIFO opened for reading before its writer comes, or while one is there: the open takes no
// wait that a stop signal could not end, yet its reads give what the writer sends, then the end
// once it has gone; never an end before it came.
TEST(PosixFifo, ReadsWhatAWriterSendsWheneverItCame) {
  struct Case {
    const char* what;
    bool writer_first;  // a writer (also a reader, so that it may open first) is there already
    std::chrono::milliseconds delay;  // before the writer opens, or writes when it came first
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"a writer that comes late and writes twice", false, 100ms, {"d1 a.htm\r\n", "S1 x\r\n"}},
      {"a writer that comes late and sends nothing", false, 100ms, {}},
      {"a writer there before the open", true, 100ms, {"S1 y\r\n"}},
      {"a writer there before the open that sends nothing", true, 50ms, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const std::string fifo = scratch.fifo("s.fifo");
    ASSERT_FALSE(fifo.empty());
    const int early = c.writer_first ? ::open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
    ASSERT_TRUE(!c.writer_first || early >= 0);
    std::thread writer([&] {
      std::this_thread::sleep_for(c.delay);
      // Without a writer there first, this open waits for the reader.
      const int fd = early >= 0 ? early : ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      for (const std::string& bytes : c.writes) {
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        std::this_thread::sleep_for(20ms);
      }
      ::close(fd);
    });
    PosixFileSystem disk;
    Opened<ByteSource> opened = disk.open_for_reading(fifo);
    ASSERT_NE(opened.file, nullptr) << opened.error_number;
    std::string whole;
    for (const std::string& bytes : c.writes)
      whole += bytes;
    EXPECT_EQ(read_all(*opened.file), whole);
    writer.join();
  }
}

// A page that is a FIFO opens once a reader comes, and the reader gets the page's bytes.
TEST(PosixFifo, APageWaitsForItsReader) {
  Scratch scratch;
  const std::string fifo = scratch.fifo("p.htm");
  ASSERT_FALSE(fifo.empty());
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(100ms);
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  });
  PosixFileSystem disk;
  Opened<ByteSink> opened = disk.create(fifo);
  ASSERT_NE(opened.file, nullptr) << opened.error_number;
  IoStatus status;
  write_fully(*opened.file, "<p>page</p>\r\n", status, "p.htm");
  EXPECT_EQ(status.pending_io_error, 0);
  EXPECT_EQ(opened.file->close(), 0);
  reader.join();
  EXPECT_EQ(got, "<p>page</p>\r\n");
}

// A socket has no reader to wait for: its open fails at once, as it always did.
TEST(PosixFifo, ASocketIsNoFifoToWaitFor) {
  Scratch scratch;
  const std::string path = scratch.name("s.sock");
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  PosixFileSystem disk;
  EXPECT_EQ(disk.create(path).error_number, ENXIO);
  EXPECT_EQ(disk.open_for_reading(path).error_number, ENXIO);
  ::close(server);
}

// In a process of its own (a stop signal is for good): threads that wait in every way the
// program waits, and one SIGTERM to the process, which the system gives to one thread of its
// choice, `delay_us` microseconds after they start. Every wait must end with it; 0 when they all
// did, 1 when one did not end as it should, and the alarm's end when one goes on waiting.
int stop_ends_every_wait(int delay_us) {
  ::alarm(5);
  catch_signals();
  Scratch scratch;
  const std::string unopened = scratch.fifo("unopened.fifo");
  const std::string page = scratch.fifo("page.htm");
  const std::string quiet = scratch.fifo("quiet.fifo");
  if (unopened.empty() || page.empty() || quiet.empty()) return 1;
  // A writer that sends one line and then nothing.
  const int quiet_writer = ::open(quiet.c_str(), O_RDWR | O_CLOEXEC);
  if (quiet_writer < 0 || ::write(quiet_writer, "S1 x\r\n", 6) != 6) return 1;
  PosixFileSystem disk;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  threads.emplace_back([&] { good += disk.open_for_reading(unopened).error_number == EINTR; });
  threads.emplace_back([&] { good += disk.create(page).error_number == EINTR; });
  threads.emplace_back([&] {
    // A stop that comes first ends the open; one that comes later, the read after the line.
    Opened<ByteSource> opened = disk.open_for_reading(quiet);
    good += opened.file == nullptr ? opened.error_number == EINTR
                                   : read_all(*opened.file).ends_with("error 4");
  });
  threads.emplace_back([&] { good += !wait_readable(-1, -1); });
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  ::kill(::getpid(), SIGTERM);
  for (std::thread& thread : threads)
    thread.join();
  ::close(quiet_writer);
  return good.load() == static_cast<int>(threads.size()) ? 0 : 1;
}

TEST(PosixStop, ASignalToTheProcessEndsTheWaitsOfEveryThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // From before the waits have begun to well into them.
  for (const int delay_us : {0, 200, 1000, 5000, 20000, 100000}) {
    SCOPED_TRACE(delay_us);
    EXPECT_EXIT(std::exit(stop_ends_every_wait(delay_us)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace skarvel
