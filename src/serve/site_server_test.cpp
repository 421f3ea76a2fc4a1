#include "serve/site_server.h"

#include "serve/beast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "io/error_text.h"
#include "serve/http_rules.h"

namespace skarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A raw connection to the server, with every wait bounded, so that a server that hangs fails
// the test instead of stopping it.
class Client {
 public:
  // A `window` of some bytes keeps the system from taking in much of an answer that the client
  // does not read.
  explicit Client(std::uint16_t port, int window = 0) : socket_(io_) {
    socket_.open(tcp::v4());
    if (window > 0) socket_.set_option(net::socket_base::receive_buffer_size(window));
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }

  void send(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }

  // Takes in more at once from now on.
  void widen() { socket_.set_option(net::socket_base::receive_buffer_size(1 << 20)); }

  // Reads until `marker` has come after what was taken before, the connection ends, or ten
  // seconds pass; returns everything up to the marker's end, or all there is.
  std::string read_until(std::string_view marker) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t at;
    while ((at = data_.find(marker)) == std::string::npos) {
      if (!read_more(deadline)) {
        std::string all = std::move(data_);
        data_.clear();
        return all;
      }
    }
    std::string taken = data_.substr(0, at + marker.size());
    data_.erase(0, at + marker.size());
    return taken;
  }

  // Everything until the server ends the connection (or ten seconds pass).
  std::string read_all() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read_more(deadline)) {
    }
    std::string all = std::move(data_);
    data_.clear();
    return all;
  }

  // Reads at least `count` bytes more (fewer only when the connection ends).
  std::string read_bytes(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (data_.size() < count && read_more(deadline)) {
    }
    std::string taken = data_.substr(0, std::min(count, data_.size()));
    data_.erase(0, taken.size());
    return taken;
  }

  // Whether the server ended the connection, waiting up to `wait` for it.
  bool ended(std::chrono::milliseconds wait) {
    return !read_more(std::chrono::steady_clock::now() + wait) && !timed_out_;
  }

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline) {
    // A socket reset by the server waits for ever on a read after the one that said so.
    if (ended_) return false;
    char buffer[64 * 1024];
    bool got = false;
    bool done = false;
    socket_.async_read_some(net::buffer(buffer), [&](beast::error_code ec, std::size_t n) {
      done = true;
      if (!ec) {
        data_.append(buffer, n);
        got = true;
      } else {
        ended_ = true;
      }
    });
    io_.restart();
    io_.run_until(deadline);
    timed_out_ = !done;
    if (!done) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    return got;
  }

  net::io_context io_;
  tcp::socket socket_;
  std::string data_;
  bool timed_out_ = false;
  bool ended_ = false;
};

struct Response {
  int status = 0;
  std::map<std::string, std::string> fields;  // names in lower case
  std::string body;

  std::string field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  }
};

Response parse_response(const std::string& raw) {
  Response response;
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) return response;
  response.status = std::stoi(raw.substr(9, 3));
  std::size_t at = raw.find("\r\n") + 2;
  while (at < head_end) {
    const std::size_t end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    response.fields[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = end + 2;
  }
  response.body = raw.substr(head_end + 4);
  return response;
}

class SiteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    top_ = fs::temp_directory_path() / ("skarvel_serve_" + std::to_string(random()));
    site_ = top_ / "site";
    fs::create_directories(site_ / "sub");
    fs::create_directories(site_ / "empty");
    write_file(site_ / "index.htm", index_page);
    write_file(site_ / "sub" / "index.html", "<p>sub</p>");
    write_file(site_ / ".secret", "secret bytes");
    write_file(site_ / "sub" / ".hidden.htm", "secret bytes");
    write_file(top_ / "outside.htm", "secret bytes");
    start();
  }

  void TearDown() override {
    server_.reset();
    std::error_code ec;
    fs::remove_all(top_, ec);
  }

  void start(const ServeLimits& limits = {}) {
    server_.reset();
    ServeError error;
    server_ = SiteServer::start(ServeAddress{"127.0.0.1", 0}, site_, error, limits);
    ASSERT_NE(server_, nullptr) << error.error_number << " " << error.detail;
    host_ = "127.0.0.1:" + std::to_string(server_->port());
  }

  // The answer to `request`, sent as it is.
  std::string exchange(std::string_view request) {
    Client client(server_->port());
    client.send(request);
    return client.read_all();
  }

  // The answer to METHOD TARGET with this server's Host, on a connection that ends after it.
  Response ask(std::string_view target, std::string_view method = "GET",
               std::string_view fields = "") {
    return parse_response(exchange(std::string(method) + " " + std::string(target) +
                                   " HTTP/1.1\r\nHost: " + host_ + "\r\n" + std::string(fields) +
                                   "Connection: close\r\n\r\n"));
  }

  static constexpr std::string_view index_page =
      "<html><head><title>Home</title></head><body><p>home</p></body></html>\n";

  fs::path top_;
  fs::path site_;
  std::unique_ptr<SiteServer> server_;
  std::string host_;
};

TEST_F(SiteServerTest, RefusalsAndTheirStatus) {
  struct Case {
    std::string name;
    std::string request;  // "HOST" stands for this server's host and port
    int status;
  };
  const std::string big(9000, 'x');
  std::string many_fields;
  for (int i = 0; i < 150; ++i)
    many_fields += "X-" + std::to_string(i) + ": 1\r\n";
  // A second request where the first one's body would be: never answered.
  const std::string smuggled = "GET /sub/ HTTP/1.1\r\nHost: HOST\r\n\r\n";
  const Case cases[] = {
      {"another site's name", "GET / HTTP/1.1\r\nHost: evil.example:PORT\r\n\r\n", 421},
      {"a rebinding name", "GET / HTTP/1.1\r\nHost: 127.0.0.1.evil.example:PORT\r\n\r\n", 421},
      {"another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 421},
      {"no port", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", 421},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: HOST\r\nHost: HOST\r\n\r\n", 400},
      {"no Host in HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 400},
      {"POST", "POST / HTTP/1.1\r\nHost: HOST\r\nContent-Length: 0\r\n\r\n", 405},
      {"PUT", "PUT /index.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 405},
      {"DELETE", "DELETE /index.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 405},
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: HOST\r\n\r\n", 405},
      {"a bad Host before a bad method", "POST / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421},
      {"a body", "GET / HTTP/1.1\r\nHost: HOST\r\nContent-Length: 5\r\n\r\nhello", 413},
      {"a chunked body",
       "GET / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       413},
      // A coding other than chunked last leaves the body's end unknown: what follows the head
      // would be read as a request of its own.
      {"identity", "GET / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: identity\r\n\r\n" + smuggled,
       400},
      {"gzip", "GET / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
      {"xchunked", "GET / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: xchunked\r\n\r\n" + smuggled,
       400},
      {"chunked, identity",
       "GET / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked, identity\r\n\r\n" + smuggled,
       400},
      {"chunked, then identity in a second field",
       "GET / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "identity\r\n\r\n" +
           smuggled,
       400},
      {"gzip, chunked",
       "GET / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" +
           smuggled,
       413},
      {"a long field", "GET / HTTP/1.1\r\nHost: HOST\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"a long request line", "GET /" + big + " HTTP/1.1\r\nHost: HOST\r\n\r\n", 431},
      {"too many fields", "GET / HTTP/1.1\r\nHost: HOST\r\n" + many_fields + "\r\n", 431},
      {"a long path", "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\nHost: HOST\r\n\r\n", 414},
      {"no HTTP", "GARBAGE\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: HOST\r\n\r\n", 400},
      {"an absolute target", "GET http://HOST/index.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 400},
      {"..", "GET /../outside.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 400},
      {"sub/../..", "GET /sub/../../outside.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 400},
      {"%2e%2e", "GET /%2e%2e/outside.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 400},
      {"%2f", "GET /sub%2f..%2f..%2foutside.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 400},
      {"a backslash", "GET /sub\\..\\..\\outside.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 400},
      {"%5c", "GET /sub%5c..%5c..%5coutside.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 400},
      {"%00", "GET /index.htm%00.txt HTTP/1.1\r\nHost: HOST\r\n\r\n", 400},
      {"a dot-file", "GET /.secret HTTP/1.1\r\nHost: HOST\r\n\r\n", 403},
      {"an encoded dot-file", "GET /%2esecret HTTP/1.1\r\nHost: HOST\r\n\r\n", 403},
      {"a dot-file in a folder", "GET /sub/.hidden.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 403},
      {"a folder without index", "GET /empty/ HTTP/1.1\r\nHost: HOST\r\n\r\n", 403},
      {"a missing file", "GET /missing.htm HTTP/1.1\r\nHost: HOST\r\n\r\n", 404},
      {"a file as a folder", "GET /index.htm/ HTTP/1.1\r\nHost: HOST\r\n\r\n", 404},
  };
  const std::string port = std::to_string(server_->port());
  for (const Case& c : cases) {
    std::string request = c.request;
    for (std::size_t at; (at = request.find("HOST")) != std::string::npos;)
      request.replace(at, 4, host_);
    for (std::size_t at; (at = request.find("PORT")) != std::string::npos;)
      request.replace(at, 4, port);
    const std::string raw = exchange(request);
    const Response response = parse_response(raw);
    EXPECT_EQ(response.status, c.status) << c.name << "\n" << raw.substr(0, 200);
    EXPECT_EQ(raw.find("secret bytes"), std::string::npos) << c.name;
    EXPECT_EQ(raw.find("home"), std::string::npos) << c.name;
    // A refusal ends the connection: nothing sent after it is read, let alone answered.
    EXPECT_EQ(raw.find("HTTP/1.1 ", 1), std::string::npos) << c.name;
    EXPECT_EQ(raw.find("<p>sub</p>"), std::string::npos) << c.name;
    EXPECT_EQ(response.field("allow"), c.status == 405 ? "GET, HEAD" : "") << c.name;
    // HTTP/1.0 ends the connection unless asked not to.
    if (request.find("HTTP/1.0") == std::string::npos) {
      EXPECT_EQ(response.field("connection"), "close") << c.name;
    }
  }
}

TEST_F(SiteServerTest, LinksLeadingOutOfTheFolderAreRefused) {
  fs::create_directories(top_ / "outdir");
  write_file(top_ / "outdir" / "page.htm", "secret bytes");
  write_file(site_ / "page.htm", "<p>page</p>");
  try {
    fs::create_symlink(top_ / "outside.htm", site_ / "out.htm");
    fs::create_directory_symlink(top_ / "outdir", site_ / "outdir");
    fs::create_symlink("../../outside.htm", site_ / "sub" / "up.htm");
    fs::create_symlink(".secret", site_ / "alias.htm");
    fs::create_directory_symlink(top_ / "outdir", site_ / "linked");
    fs::create_symlink("page.htm", site_ / "inside.htm");
    fs::create_directory_symlink(site_ / "sub", site_ / "sublink");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "no symbolic links here: " << e.what();
  }
  write_file(top_ / "outdir" / "index.htm", "secret bytes");
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/out.htm", 403},    {"/outdir/page.htm", 403},
      {"/sub/up.htm", 403}, {"/alias.htm", 403},
      {"/linked/", 403},    {"/inside.htm", 200},
      {"/sublink/", 200},   {"/sublink/index.html", 200},
  };
  for (const Case& c : cases) {
    const Response response = ask(c.target);
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.body.find("secret bytes"), std::string::npos) << c.target;
  }
  // A hard link is a name inside the folder, which its owner made: its file is served.
  write_file(top_ / "shared.htm", "<p>shared</p>");
  fs::create_hard_link(top_ / "shared.htm", site_ / "shared.htm");
  EXPECT_EQ(ask("/shared.htm").body, "<p>shared</p>" + live_script_tag(0));
}

#ifndef _WIN32
// The next answer on a kept connection, or status 0 when none comes within ten seconds.
Response next_response(Client& client) {
  Response response = parse_response(client.read_until("\r\n\r\n"));
  if (response.status == 0) return response;
  response.body = client.read_bytes(std::stoul(response.field("content-length")));
  return response;
}

TEST_F(SiteServerTest, AFileSwappedWhileServedIsNeverReadThroughALinkOrAPipe) {
  // swap.htm changes places with another name as fast as the system renames, while clients ask
  // for it: the server may answer with the page, or refuse, but never with the outside file nor
  // stop on a pipe that has no writer.
  write_file(site_ / "swap.htm", "<p>inside</p>");
  try {
    fs::create_symlink(top_ / "outside.htm", site_ / "swap.link");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "no symbolic links here: " << e.what();
  }
  ASSERT_EQ(mkfifo((site_ / "swap.pipe").c_str(), 0600), 0);
  for (const std::string other : {"swap.link", "swap.pipe"}) {
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (renameat2(AT_FDCWD, (site_ / "swap.htm").c_str(), AT_FDCWD, (site_ / other).c_str(),
                      RENAME_EXCHANGE) != 0) {
          break;
        }
        swaps.fetch_add(1, std::memory_order_relaxed);
      }
    });
    // Bounded by a count and a time; the server that resolved the name and then opened it again
    // sent the outside file, or stopped on the pipe, within the first hundred answers.
    constexpr long max_answers = 10000;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    std::atomic<long> answers{0};
    std::atomic<long> pages{0};
    std::atomic<long> leaked{0};
    std::atomic<long> lost{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c) {
      clients.emplace_back([&] {
        auto client = std::make_unique<Client>(server_->port());
        while (answers.load() < max_answers && std::chrono::steady_clock::now() < give_up &&
               leaked.load() == 0 && lost.load() == 0) {
          client->send("GET /swap.htm HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
          const Response response = next_response(*client);
          ++answers;
          if (response.status == 0) {
            ++lost;
          } else if (response.body.find("secret bytes") != std::string::npos) {
            ++leaked;
          } else if (response.status == 200) {
            ++pages;
            EXPECT_EQ(response.body, "<p>inside</p>" + live_script_tag(0));
          } else if (response.status != 404 && response.status != 403) {
            ADD_FAILURE() << response.status;
          }
          // A refusal ends the connection.
          if (response.status != 200) client = std::make_unique<Client>(server_->port());
        }
      });
    }
    for (std::thread& t : clients)
      t.join();
    stop = true;
    swapper.join();
    // The page back in its place for the next case.
    if (swaps.load() % 2 != 0) {
      ASSERT_EQ(renameat2(AT_FDCWD, (site_ / "swap.htm").c_str(), AT_FDCWD, (site_ / other).c_str(),
                          RENAME_EXCHANGE),
                0);
    }
    // A server that waits on the pipe gets its end of the data, so that it can stop.
    for (const char* name : {"swap.htm", "swap.pipe"}) {
      const int fd = open((site_ / name).c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    EXPECT_EQ(leaked.load(), 0) << other << " after " << answers.load() << " answers";
    EXPECT_EQ(lost.load(), 0) << other << " after " << answers.load() << " answers";
    EXPECT_GT(swaps.load(), 1000) << other;
    EXPECT_GT(pages.load(), 0) << other;
    std::printf("%s: %ld answers, %ld pages, %ld swaps\n", other.c_str(), answers.load(),
                pages.load(), swaps.load());
  }
}
#endif

TEST_F(SiteServerTest, FilesWithTheirTypes) {
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
  struct Case {
    std::string name;
    std::string bytes;
    std::string type;
  };
  const Case cases[] = {
      {"style.css", "body{color:red}</body>", "text/css"},
      {"app.js", "console.log('</body>');", "text/javascript"},
      {"data.json", "{\"a\":1}", "application/json"},
      {"notes.txt", "plain </body> text", "text/plain"},
      {"logo.png", binary, "image/png"},
      {"photo.JPG", binary, "image/jpeg"},
      {"anim.gif", binary, "image/gif"},
      {"icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "image/svg+xml"},
      {"pic.webp", binary, "image/webp"},
      {"favicon.ico", binary, "image/x-icon"},
      {"font.woff", binary, "font/woff"},
      {"font.woff2", binary, "font/woff2"},
      {"font.ttf", binary, "font/ttf"},
      {"font.otf", binary, "font/otf"},
      {"archive.bin", binary, "application/octet-stream"},
      {"my page.txt", "spaced", "text/plain"},
      {"empty.txt", "", "text/plain"},
  };
  for (const Case& c : cases)
    write_file(site_ / c.name, c.bytes);
  for (const Case& c : cases) {
    std::string target = "/" + c.name;
    if (const std::size_t blank = target.find(' '); blank != std::string::npos)
      target.replace(blank, 1, "%20");
    Response response = ask(target);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.field("content-type"), c.type) << c.name;
    EXPECT_EQ(response.field("x-content-type-options"), "nosniff") << c.name;
    EXPECT_EQ(response.field("cache-control"), "no-store") << c.name;
    EXPECT_EQ(response.field("content-length"), std::to_string(c.bytes.size())) << c.name;
    // Only pages get the script; other files go out byte for byte.
    EXPECT_EQ(response.body, c.bytes) << c.name;
    response = ask(target, "HEAD");
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.field("content-length"), std::to_string(c.bytes.size())) << c.name;
    EXPECT_EQ(response.body, "") << c.name;
  }
}

TEST_F(SiteServerTest, PagesGetTheScriptAndTheFileOnDiskDoesNot) {
  write_file(site_ / "page.HTML", "<P>no end tag");
  // "</body" in a script's string and in a comment is no end tag: the script goes at the end.
  const std::string marker = "<p>x<script>window.marker = \"</body>\";</script>";
  write_file(site_ / "marker.htm", marker);
  const std::string old_end = "<p>x<!-- old </body> -->";
  write_file(site_ / "comment.htm", old_end);
  const std::string tag = live_script_tag(0);
  struct Case {
    std::string target;
    std::string body;
  };
  const std::string home(index_page);
  const Case cases[] = {
      {"/index.htm",
       home.substr(0, home.find("</body>")) + tag + home.substr(home.find("</body>"))},
      {"/", home.substr(0, home.find("</body>")) + tag + home.substr(home.find("</body>"))},
      {"/sub/", "<p>sub</p>" + tag},
      {"/page.HTML", "<P>no end tag" + tag},
      {"/marker.htm", marker + tag},
      {"/comment.htm", old_end + tag},
  };
  for (const Case& c : cases) {
    const Response response = ask(c.target);
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.field("content-type"), "text/html") << c.target;
    EXPECT_EQ(response.field("cache-control"), "no-store") << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
    EXPECT_EQ(response.field("content-length"), std::to_string(c.body.size())) << c.target;
    const Response head = ask(c.target, "HEAD");
    EXPECT_EQ(head.status, 200) << c.target;
    EXPECT_EQ(head.field("content-length"), std::to_string(c.body.size())) << c.target;
    EXPECT_EQ(head.body, "") << c.target;
  }
  EXPECT_EQ(read_file(site_ / "index.htm"), index_page);
  EXPECT_EQ(read_file(site_ / "page.HTML"), "<P>no end tag");

  // A folder's URL without its "/" leads to the one with it.
  const Response moved = ask("/sub?x=1");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.field("location"), "/sub/");

  const Response script = ask(live_script_path);
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.field("content-type"), "text/javascript");
  EXPECT_EQ(script.body, live_script());
  const Response worker = ask(live_worker_path);
  EXPECT_EQ(worker.status, 200);
  EXPECT_EQ(worker.field("content-type"), "text/javascript");
  EXPECT_EQ(worker.body, live_worker());
}

TEST_F(SiteServerTest, KeptConnectionAnswersRequestsInTurn) {
  Client client(server_->port());
  // Both at once: the second waits in the server's buffer until the first is answered.
  client.send("GET /sub/ HTTP/1.1\r\nHost: " + host_ +
              "\r\n\r\nHEAD /index.htm HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  const Response first = parse_response(client.read_until(live_script_tag(0)));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "<p>sub</p>" + live_script_tag(0));
  const Response second = parse_response(client.read_until("\r\n\r\n"));
  EXPECT_EQ(second.status, 200);
  client.send("GET /missing HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_EQ(parse_response(client.read_all()).status, 404);
}

TEST_F(SiteServerTest, BuildEventsNameThePagesAndTheFindings) {
  Client early(server_->port());
  early.send("GET /.skarvel/events HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  const Response head = parse_response(early.read_until("retry: 1000\n\n"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.field("content-type"), "text/event-stream");
  EXPECT_EQ(head.field("cache-control"), "no-store");

  RebuildReport report;
  report.scripts = {"site.txt"};
  report.pages = {"index.htm", "sub/index.html", "../elsewhere.htm"};
  report.current = {{"site.txt",
                     {{{"site.txt", 4, false, "Invalid address format!"}, "h0 <a"},
                      {{"menu.inc", 2, true, "<img src=x onerror=alert(1)>"}, ""}}}};
  server_->rebuild_starting();
  server_->rebuild_done(report);
  const std::string event = build_event(1, {"/index.htm", "/sub/index.html"}, report.current);
  EXPECT_TRUE(event.starts_with("id: 1\n"));
  EXPECT_EQ(early.read_until("\n\n"), event);

  // A browser that comes later hears of the last build at once, then of the next.
  Client late(server_->port());
  late.send("GET /.skarvel/events HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  late.read_until("retry: 1000\n\n");
  EXPECT_EQ(late.read_until("\n\n"), event);
  server_->rebuild_starting();
  server_->rebuild_done(RebuildReport{{"site.txt"}, {"index.htm"}, {}, {}, {}});
  const std::string fixed = build_event(2, {"/index.htm"}, {});
  EXPECT_EQ(early.read_until("\n\n"), fixed);
  EXPECT_EQ(late.read_until("\n\n"), fixed);

  // Pages served now carry the build they are of.
  EXPECT_NE(ask("/index.htm").body.find(live_script_tag(2)), std::string::npos);
}

// A browser that connects again says which build it heard of last, and hears in one event,
// under the last build's id, every page that the builds since rewrote, and the findings as they
// are now; one whose id the server no longer knows hears that every page is to be reloaded.
TEST_F(SiteServerTest, AStreamConnectedAgainHearsWhatItMissed) {
  const std::vector<ScriptFindings> findings = {
      {"b.txt", {{{"b.txt", 2, false, "Invalid address format!"}, "h0 x"}}}};
  const auto build = [&](std::vector<std::string> pages) {
    server_->rebuild_starting();
    RebuildReport report;
    report.scripts = {"site.txt"};
    report.pages = std::move(pages);
    report.current = findings;
    server_->rebuild_done(report);
  };
  // What a stream hears first, with these lines in its request.
  const auto first_heard = [&](std::string_view target, std::string_view fields) {
    Client client(server_->port());
    client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host_ + "\r\n" +
                std::string(fields) + "\r\n");
    client.read_until("retry: 1000\n\n");
    return client.read_until("\n\n");
  };
  // Back before the first build, to a server started anew: the first build is when it hears.
  Client restarted(server_->port());
  restarted.send("GET /.skarvel/events HTTP/1.1\r\nHost: " + host_ +
                 "\r\nLast-Event-ID: 7\r\n\r\n");
  restarted.read_until("retry: 1000\n\n");
  build({"index.htm"});
  EXPECT_EQ(restarted.read_until("\n\n"), build_event(1, {}, findings, true));
  EXPECT_EQ(first_heard("/.skarvel/events", ""), build_event(1, {"/index.htm"}, findings));
  build({"sub/index.html"});
  build({"index.htm", "other.htm"});
  const std::string last = build_event(3, {"/index.htm", "/other.htm"}, findings);
  struct Case {
    std::string_view target;
    std::string_view fields;
    std::string heard;
  };
  const Case cases[] = {
      {"/.skarvel/events", "", last},
      {"/.skarvel/events", "Last-Event-ID: 1\r\n",
       build_event(3, {"/sub/index.html", "/index.htm", "/other.htm"}, findings)},
      {"/.skarvel/events", "Last-Event-ID: 2\r\n", last},
      {"/.skarvel/events", "Last-Event-ID: 3\r\n", build_event(3, {}, findings)},
      // Garbage is no id: the last event as it was.
      {"/.skarvel/events", "Last-Event-ID: 1x\r\n", last},
      {"/.skarvel/events", "Last-Event-ID: -1\r\n", last},
      // A stream the live script opens anew gives the id in the query.
      {"/.skarvel/events?last=2", "", last},
      {"/.skarvel/events?last=1", "Last-Event-ID: junk\r\n",
       build_event(3, {"/sub/index.html", "/index.htm", "/other.htm"}, findings)},
      // An id of another run of the server.
      {"/.skarvel/events", "Last-Event-ID: 4\r\n", build_event(3, {}, findings, true)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(first_heard(c.target, c.fields), c.heard) << c.target << " " << c.fields;

  // Past the builds kept, what a browser missed is not known.
  constexpr int kept = 32;
  for (int i = 0; i < kept; ++i)
    build({"sub/index.html"});
  const std::uint64_t now = 3 + kept;
  EXPECT_EQ(first_heard("/.skarvel/events", "Last-Event-ID: 3\r\n"),
            build_event(now, {"/sub/index.html"}, findings));
  EXPECT_EQ(first_heard("/.skarvel/events", "Last-Event-ID: 2\r\n"),
            build_event(now, {}, findings, true));
  // The stream goes on with the builds that follow, each under its own id.
  Client stream(server_->port());
  stream.send("GET /.skarvel/events HTTP/1.1\r\nHost: " + host_ + "\r\nLast-Event-ID: 1\r\n\r\n");
  stream.read_until("retry: 1000\n\n");
  EXPECT_EQ(stream.read_until("\n\n"), build_event(now, {}, findings, true));
  build({"index.htm"});
  EXPECT_EQ(stream.read_until("\n\n"), build_event(now + 1, {"/index.htm"}, findings));
}

TEST_F(SiteServerTest, RequestDuringRebuildGetsTheWholeNewPage) {
  const std::string old_page = "<p>" + std::string(50000, 'o') + "</p>";
  const std::string new_page = "<p>" + std::string(80000, 'n') + "</p>";
  write_file(site_ / "page.htm", old_page);
  server_->rebuild_starting();
  std::ofstream out(site_ / "page.htm", std::ios::binary | std::ios::trunc);
  out.write(new_page.data(), 30000);
  out.flush();
  auto answer = std::async(std::launch::async, [this] { return ask("/page.htm"); });
  // Half a page is on the disk: a server that read it now would answer with it.
  EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
  out.write(new_page.data() + 30000, static_cast<std::streamsize>(new_page.size() - 30000));
  out.close();
  server_->rebuild_done(RebuildReport{{"site.txt"}, {"page.htm"}, {}, {}, {}});
  const Response response = answer.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, new_page + live_script_tag(1));
}

TEST_F(SiteServerTest, ARequestThatMeetsARebuildWaitsForItAloneAndNoLonger) {
  ServeLimits limits;
  limits.event_ping = 100ms;
  start(limits);
  Client stream(server_->port());
  stream.send("GET /.skarvel/events HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  stream.read_until("retry: 1000\n\n");
  server_->rebuild_starting();
  Client page(server_->port());
  page.send("GET /index.htm HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
  Client head(server_->port());
  head.send("HEAD /sub/ HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
  // Both reach the server and wait for the rebuild's end.
  std::this_thread::sleep_for(200ms);
  // All the rest goes on while the rebuild runs: what reads no file of the folder, the streams
  // and their comment lines, new connections.
  EXPECT_EQ(ask(live_script_path).body, live_script());
  EXPECT_EQ(ask("/missing.htm").status, 404);
  EXPECT_EQ(ask("/sub").status, 301);
  EXPECT_EQ(ask("/.secret").status, 403);
  EXPECT_EQ(stream.read_until(":\n"), ":\n");
  Client late(server_->port());
  late.send("GET /.skarvel/events HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_EQ(parse_response(late.read_until("retry: 1000\n\n")).status, 200);
  // The next rebuild starts as this one ends: the requests that waited are answered with the
  // pages this one wrote, before it.
  server_->rebuild_done(RebuildReport{{"site.txt"}, {"index.htm"}, {}, {}, {}});
  server_->rebuild_starting();
  const Response answer = parse_response(page.read_all());
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("<p>home</p>" + live_script_tag(1)), std::string::npos);
  const Response head_answer = parse_response(head.read_all());
  EXPECT_EQ(head_answer.status, 200);
  EXPECT_EQ(head_answer.field("content-length"), std::to_string(10 + live_script_tag(1).size()));
  server_->rebuild_done(RebuildReport{{"site.txt"}, {}, {}, {}, {}});
}

TEST_F(SiteServerTest, ManyClientsWhileRebuildsRunGetWholePages) {
  // Each version of the page is one letter throughout, so any mix of two shows.
  auto version = [](int k) { return std::string(40000, static_cast<char>('a' + k % 26)); };
  write_file(site_ / "page.htm", version(0));
  std::atomic<bool> rebuilding{true};
  std::thread rebuilds([&] {
    for (int k = 1; k <= 40; ++k) {
      server_->rebuild_starting();
      const std::string page = version(k);
      std::ofstream out(site_ / "page.htm", std::ios::binary | std::ios::trunc);
      out.write(page.data(), 20000);
      out.flush();
      std::this_thread::sleep_for(1ms);
      out.write(page.data() + 20000, 20000);
      out.close();
      server_->rebuild_done(RebuildReport{{"site.txt"}, {"page.htm"}, {}, {}, {}});
      std::this_thread::sleep_for(2ms);
    }
    rebuilding = false;
  });
  std::atomic<int> whole{0};
  std::atomic<int> broken{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 24; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        const Response response = ask("/page.htm");
        const std::size_t tag = response.body.find("<script");
        const std::string page = response.body.substr(0, tag);
        const bool one_letter =
            page.size() == 40000 && page.find_first_not_of(page[0]) == std::string::npos;
        (response.status == 200 && tag != std::string::npos && one_letter ? whole : broken)++;
      }
    });
  }
  for (std::thread& t : clients)
    t.join();
  rebuilds.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(whole.load(), 24 * 15);
}

TEST_F(SiteServerTest, LargeFilesGoOutInPiecesAndARebuildThatRewritesOneCutsItShort) {
  ServeLimits limits;
  limits.piece = 100000;
  start(limits);
  std::string large(300000, 'x');
  for (std::size_t i = 0; i < large.size(); i += 1000)
    large[i] = static_cast<char>('a' + (i / 1000) % 26);
  write_file(site_ / "large.bin", large);
  // A page too large to be read whole gets the script at its end tag too, which may lie in any
  // piece; none before.
  const std::string page = "<p>" + large + "<!-- </body> --></body>" + large + "</html>";
  write_file(site_ / "large.htm", page);
  const std::size_t end_tag = page.rfind("</body>");
  EXPECT_EQ(ask("/large.bin").body, large);
  EXPECT_EQ(ask("/large.htm").body,
            page.substr(0, end_tag) + live_script_tag(0) + page.substr(end_tag));
  const Response head = ask("/large.htm", "HEAD");
  EXPECT_EQ(head.field("content-length"), std::to_string(page.size() + live_script_tag(0).size()));
  EXPECT_EQ(head.body, "");

  // Larger than what the system's buffers take in, so that the server is still sending when
  // the rebuild comes.
  const std::string huge(32 << 20, 'h');
  write_file(site_ / "huge.htm", huge);
  write_file(site_ / "huge.bin", huge);
  Client rewritten(server_->port());
  rewritten.send("GET /huge.htm HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
  const Response start = parse_response(rewritten.read_until("\r\n\r\n"));
  EXPECT_EQ(start.field("content-length"), std::to_string(huge.size() + live_script_tag(0).size()));
  EXPECT_EQ(rewritten.read_bytes(1000), std::string(1000, 'h'));
  Client kept(server_->port());
  kept.send("GET /huge.bin HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(parse_response(kept.read_until("\r\n\r\n")).status, 200);
  EXPECT_EQ(kept.read_bytes(1000), std::string(1000, 'h'));
  // Rewritten in place, its size and times may stay the same: the rebuild's word counts.
  server_->rebuild_starting();
  {
    std::fstream out(site_ / "huge.htm", std::ios::binary | std::ios::in | std::ios::out);
    out.write(std::string(huge.size(), 'H').data(), static_cast<std::streamsize>(huge.size()));
  }
  server_->rebuild_done(RebuildReport{{"site.txt"}, {"huge.htm"}, {}, {}, {}});
  const std::string rest = rewritten.read_all();
  EXPECT_LT(rest.size() + 1000, huge.size());
  EXPECT_EQ(rest.find('H'), std::string::npos);
  // A file the rebuild did not write goes on to its end.
  EXPECT_TRUE(kept.read_all() == huge.substr(1000));
}

TEST_F(SiteServerTest, ClientsThatReadNothingHoldNoMoreThanTheCap) {
  ServeLimits limits;
  limits.piece = 6 << 20;
  limits.in_flight = 12 << 20;
  start(limits);
  auto marked = [](std::size_t size) {
    std::string bytes(size, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 1000)
      bytes[i] = static_cast<char>('a' + (i / 1000) % 26);
    return bytes;
  };
  // Larger than a piece, which goes out piece by piece as the client takes them; smaller ones,
  // read whole while the cap lets them, the page larger than the system takes in at once for
  // a client that reads nothing.
  const std::string large = marked(8 << 20);
  const std::string middle = marked(3 << 20);
  const std::string page = "<p>" + marked(5 << 20) + "</p></body>";
  write_file(site_ / "large.bin", large);
  write_file(site_ / "middle.bin", middle);
  write_file(site_ / "page.htm", page);
  const std::string served_page = page.substr(0, page.size() - 7) + live_script_tag(0) + "</body>";
  struct Stalled {
    std::unique_ptr<Client> client;
    const std::string* expected;
  };
  std::vector<Stalled> stalled;
  const std::pair<std::string, const std::string*> files[] = {
      {"/page.htm", &served_page}, {"/middle.bin", &middle}, {"/large.bin", &large}};
  for (std::size_t i = 0; i < 15; ++i) {
    const auto& [target, expected] = files[i % 3];
    Stalled s{std::make_unique<Client>(server_->port(), 4096), expected};
    s.client->send("GET " + target + " HTTP/1.1\r\nHost: " + host_ +
                   "\r\nConnection: close\r\n\r\n");
    const Response head = parse_response(s.client->read_until("\r\n\r\n"));
    EXPECT_EQ(head.status, 200) << i;
    EXPECT_EQ(head.field("content-length"), std::to_string(expected->size())) << i;
    stalled.push_back(std::move(s));
  }
  // Fifteen answers begun, none read: the server holds the pages read whole, at most the cap
  // for them all.
  EXPECT_GT(server_->bytes_held(), 0u);
  EXPECT_LE(server_->bytes_held(), limits.in_flight);
  // Others are served meanwhile, past the cap piece by piece; and each of the stalled ones gets
  // its bytes once it reads.
  EXPECT_TRUE(ask("/page.htm").body == served_page);
  EXPECT_TRUE(ask("/middle.bin").body == middle);
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    stalled[i].client->widen();
    EXPECT_TRUE(stalled[i].client->read_all() == *stalled[i].expected) << i;
  }
  EXPECT_EQ(server_->bytes_held(), 0u);
}

TEST_F(SiteServerTest, AStreamThatReadsNothingHoldsNoMoreThanItsEvents) {
  constexpr std::size_t events_per_stream = 16;
  Client stalled(server_->port(), 4096);
  stalled.send("GET /.skarvel/events HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  stalled.read_until("retry: 1000\n\n");
  // Far more than the system takes in for a client that reads nothing.
  RebuildReport report;
  report.current = {{"site.txt", std::vector<SourcedFinding>(
                                     4, {{"site.txt", 1, true, std::string(64 << 10, 'w')}, ""})}};
  constexpr int builds = 100;
  std::size_t most = 0;
  for (int k = 0; k < builds; ++k) {
    server_->rebuild_starting();
    server_->rebuild_done(report);
    most = std::max(most, server_->queued_events());
  }
  // The server lets the stream go once it lags too far, and with it what was queued for it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server_->queued_events() > 0 && std::chrono::steady_clock::now() < deadline) {
    most = std::max(most, server_->queued_events());
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(most, events_per_stream);
  EXPECT_EQ(server_->queued_events(), 0u);
  stalled.widen();
  const std::string heard = stalled.read_all();
  std::size_t events = 0;
  for (std::size_t at = 0; (at = heard.find("event: build", at)) != std::string::npos; ++at)
    ++events;
  EXPECT_GT(events, 0u);
  EXPECT_LT(events, static_cast<std::size_t>(builds));
  EXPECT_TRUE(stalled.ended(0ms));
}

TEST_F(SiteServerTest, IdleAndSlowClientsAreCutOff) {
  ServeLimits limits;
  limits.request_time = 300ms;
  limits.connections = 3;
  start(limits);
  // A request whose head never ends, and a kept connection that asks nothing more.
  Client slow(server_->port());
  slow.send("GET / HTTP/1.1\r\nHost: ");
  Client idle(server_->port());
  idle.send("HEAD / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_EQ(parse_response(idle.read_until("\r\n\r\n")).status, 200);
  EXPECT_TRUE(slow.ended(5000ms));
  EXPECT_TRUE(idle.ended(5000ms));
}

TEST_F(SiteServerTest, ConnectionsPastTheLimitAreClosed) {
  ServeLimits limits;
  limits.connections = 3;
  start(limits);
  // Kept connections that ask nothing more.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Client>(server_->port()));
    idle.back()->send("HEAD / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
    EXPECT_EQ(parse_response(idle.back()->read_until("\r\n\r\n")).status, 200);
  }
  Client over(server_->port());
  over.send("GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_TRUE(over.ended(5000ms));
  EXPECT_EQ(over.read_all(), "");
  // One that leaves makes room for another.
  idle.pop_back();
  for (int tries = 0;; ++tries) {
    const Response response = ask("/");
    if (response.status == 200 || tries == 50) {
      EXPECT_EQ(response.status, 200);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
}

TEST_F(SiteServerTest, EventStreamsHaveSlotsOfTheirOwnAndHearAComment) {
  ServeLimits limits;
  limits.connections = 2;
  limits.streams = 2;
  limits.event_ping = 200ms;
  start(limits);
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<Client>(server_->port()));
    streams.back()->send("GET /.skarvel/events HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
    EXPECT_EQ(parse_response(streams.back()->read_until("retry: 1000\n\n")).status, 200) << i;
  }
  // The oldest streams made room for the newest; the streams took no slot of a request.
  EXPECT_TRUE(streams[0]->ended(5000ms));
  EXPECT_TRUE(streams[1]->ended(5000ms));
  std::vector<std::unique_ptr<Client>> kept;
  for (int i = 0; i < 2; ++i) {
    kept.push_back(std::make_unique<Client>(server_->port()));
    kept.back()->send("HEAD / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
    EXPECT_EQ(parse_response(kept.back()->read_until("\r\n\r\n")).status, 200) << i;
  }
  // A stream that hears nothing for a while hears a comment line, which a browser passes over:
  // a write is how a client that has gone without a word is found.
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(streams[static_cast<std::size_t>(i)]->read_until(":\n"), ":\n") << i;
    EXPECT_EQ(streams[static_cast<std::size_t>(i)]->read_until(":\n"), ":\n") << i;
  }
  server_->rebuild_starting();
  server_->rebuild_done(RebuildReport{{"site.txt"}, {"index.htm"}, {}, {}, {}});
  const std::string event = build_event(1, {"/index.htm"}, {});
  for (int i = 2; i < 4; ++i) {
    const std::string heard = streams[static_cast<std::size_t>(i)]->read_until(event);
    EXPECT_EQ(heard.substr(std::min(heard.find_first_not_of(":\n"), heard.size())), event) << i;
  }
}

TEST_F(SiteServerTest, PortTakenIsReported) {
  ServeError error;
  const ServeAddress taken{"127.0.0.1", server_->port()};
  EXPECT_EQ(SiteServer::start(taken, site_, error), nullptr);
  EXPECT_EQ(error.error_number, EADDRINUSE);
  // In the same words on every system.
  EXPECT_EQ(error_text(error.error_number), "Address already in use");
  EXPECT_EQ(error.detail, "serving on " + serve_authority(taken));
  EXPECT_NE(error.hint.find("--serve=PORT"), std::string::npos);
  // The server that has the port goes on.
  EXPECT_EQ(ask("/").status, 200);
}

TEST_F(SiteServerTest, StopsWithClientsConnectedAndRequestsWaiting) {
  Client listener(server_->port());
  listener.send("GET /.skarvel/events HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  listener.read_until("retry: 1000\n\n");
  Client half(server_->port());
  half.send("GET / HTTP/1.1\r\n");
  server_->rebuild_starting();
  Client waiting(server_->port());
  waiting.send("GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  server_.reset();
  EXPECT_TRUE(listener.ended(5000ms));
  EXPECT_TRUE(half.ended(5000ms));
  EXPECT_TRUE(waiting.ended(5000ms));
}

TEST(SiteServer, UrlAndAddresses) {
  ServeError error;
  const fs::path here = fs::current_path();
  auto server = SiteServer::start(ServeAddress{"localhost", 0}, here, error);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->url(), "http://localhost:" + std::to_string(server->port()) + "/");
  server = SiteServer::start(ServeAddress{"0.0.0.0", 0}, here, error);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(server->port()) + "/");
  server.reset();
  EXPECT_EQ(SiteServer::start(ServeAddress{"[12::34::56]", 0}, here, error), nullptr);
  EXPECT_EQ(error.error_number, EINVAL);
  EXPECT_EQ(SiteServer::start(ServeAddress{"127.0.0.1", 0}, here / "no such folder", error),
            nullptr);
  EXPECT_EQ(error.error_number, ENOENT);
}

}  // namespace
}  // namespace skarvel
