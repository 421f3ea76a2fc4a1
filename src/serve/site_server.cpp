#include "serve/site_server.h"

#include "serve/beast.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "serve/http_rules.h"
#include "serve/served_file.h"

namespace skarvel {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t header_limit = 8 * 1024;  // the request line and every field
constexpr std::size_t max_fields = 100;
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::size_t max_queued_events = 16;
constexpr std::size_t chunk_size = 256 << 10;

// Lets many requests read files at once, or one rebuild write them, never both; a rebuild that
// waits holds back the reads that come after it.
class PageGate {
 public:
  // False once the server stops.
  bool enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return !rebuilding_ || stopping_; });
    if (stopping_) return false;
    ++readers_;
    return true;
  }
  void leave() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--readers_ == 0) left_.notify_all();
  }
  void close() {
    std::unique_lock<std::mutex> lock(mutex_);
    rebuilding_ = true;
    left_.wait(lock, [this] { return readers_ == 0; });
  }
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    rebuilding_ = false;
    opened_.notify_all();
  }
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable left_;
  bool rebuilding_ = false;
  bool stopping_ = false;
  int readers_ = 0;
};

// A pass through the gate, left on every path.
class GatePass {
 public:
  explicit GatePass(PageGate& gate) : gate_(gate), entered_(gate.enter()) {}
  ~GatePass() {
    if (entered_) gate_.leave();
  }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  PageGate& gate_;
  bool entered_;
};

// The error number of a failed socket operation, as the run-time error report gives it.
int error_number(const boost::system::error_code& ec) {
  if (ec == boost::system::errc::address_in_use) return EADDRINUSE;
  if (ec == boost::system::errc::address_not_available) return EADDRNOTAVAIL;
  if (ec == boost::system::errc::permission_denied) return EACCES;
  const boost::system::error_condition condition = ec.default_error_condition();
  return condition.category() == boost::system::generic_category() ? condition.value() : EIO;
}

std::string_view reason(int status) {
  return http::obsolete_reason(static_cast<http::status>(status));
}

}  // namespace

class Session;

struct SiteServer::State {
  ServeAddress address;
  std::unique_ptr<ServedFolder> folder;
  ServeLimits limits;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  std::uint16_t port = 0;
  PageGate gate;
  std::atomic<std::uint64_t> build{0};
  bool rebuilding = false;  // the watch loop's thread only
  // The I/O thread's only.
  bool stopping = false;
  std::vector<std::weak_ptr<Session>> sessions;  // but the streams
  std::deque<std::weak_ptr<Session>> listeners;  // the streams of build events, oldest first
  std::shared_ptr<const std::string> last_event;
  net::steady_timer ping{io};
  std::thread thread;

  void accept();
  // Moves `session` from the requests' slots to the streams', closing the oldest stream when
  // they are taken.
  void start_stream(const std::shared_ptr<Session>& session);
  void ping_streams();
  void close_all();
  void forget_ended();
};

namespace {

std::string event_stream_head() {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/event-stream\r\n"
         "Cache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Connection: close\r\n"
         "\r\n"
         // A browser that lost the server tries again after a second.
         "retry: 1000\n\n";
}

}  // namespace

// One connection: its requests one after the other, or the build events once it asked for
// them.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, SiteServer::State& state)
      : stream_(std::move(socket)), state_(state) {}

  void start() { read_request(); }

  void close() { beast::get_lowest_layer(stream_).socket().close(ignored_); }

  void send_event(const std::shared_ptr<const std::string>& event) {
    if (queue_.size() >= max_queued_events) {
      // A browser that reads nothing more holds nothing more.
      close();
      return;
    }
    queue_.push_back(event);
    if (queue_.size() == 1) write_event();
  }

 private:
  void read_request() {
    parser_.emplace();
    parser_->header_limit(header_limit);
    parser_->body_limit(0);
    stream_.expires_after(state_.limits.request_time);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
  }

  void on_request(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "The request's head is too long.");
    if (ec == http::error::body_limit) return refuse(413, "A request has no body here.");
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::eof ||
        ec == net::error::connection_reset) {
      return close();
    }
    if (ec) return refuse(400, "The request is malformed.");
    const http::request<http::empty_body>& request = parser_->get();
    head_ = request.method() == http::verb::head;
    version_ = request.version();
    const auto fields = static_cast<std::size_t>(std::distance(request.begin(), request.end()));
    if (fields > max_fields) return refuse(431, "The request has too many fields.");
    // The Host first: a page of another site that reaches this server by a name of its own
    // learns nothing, not even which methods are taken.
    const auto hosts = request.equal_range(http::field::host);
    if (hosts.first == hosts.second || std::next(hosts.first) != hosts.second)
      return refuse(400, "A request needs one Host field.");
    if (!host_allowed(hosts.first->value(), state_.address, state_.port)) {
      return refuse(421, "This server answers only to http://localhost:" +
                             std::to_string(state_.port) + "/ and its address.");
    }
    if (request.method() != http::verb::get && !head_) {
      return refuse(405, "Only GET and HEAD are taken.");
    }
    std::string codings;
    for (const auto& field : request) {
      if (field.name() != http::field::transfer_encoding) continue;
      if (!codings.empty()) codings += ',';
      codings += field.value();
    }
    // Without chunked last, where the body ends is unknown, and what follows the head cannot be
    // read as the next request.
    if (request.count(http::field::transfer_encoding) > 0 && !ends_chunked(codings))
      return refuse(400, "A request's body must be chunked last, if it has one.");
    if (parser_->chunked() || !codings.empty() || request.count(http::field::content_length) > 1)
      return refuse(413, "A request has no body here.");
    const std::string_view target = request.target();
    if (target.size() > max_target_size) return refuse(414, "The request's path is too long.");
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (path == events_path && !head_) return start_events();
    if (path == live_script_path) return send_script(live_script());
    if (path == live_worker_path) return send_script(live_worker());
    const TargetPath parsed = parse_target(target);
    if (parsed.status == 400) return refuse(400, "The request's path is not taken.");
    if (parsed.status == 403) return refuse(403, "Names that start with a dot are not served.");
    keep_alive_ = request.keep_alive();
    serve(parsed);
  }

  // The common fields of every answer.
  template <class Body>
  void prepare(http::response<Body>& response, std::string_view type) {
    response.set(http::field::content_type, type);
    response.set("X-Content-Type-Options", "nosniff");
    // A reload must show the bytes a rebuild wrote, and a page of another site may not take
    // these in.
    response.set(http::field::cache_control, "no-store");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
  }

  void refuse(int status, std::string_view text) {
    http::response<http::string_body> response{static_cast<http::status>(status), version_};
    prepare(response, "text/plain; charset=utf-8");
    if (status == 405) response.set(http::field::allow, "GET, HEAD");
    response.body() = std::to_string(status) + ' ' + std::string(reason(status)) + '\n';
    response.body() += text;
    response.body() += '\n';
    response.prepare_payload();
    if (head_) response.body().clear();
    // A refusal ends the connection: what came with the request is not read.
    keep_alive_ = false;
    response.keep_alive(false);
    send(std::move(response));
  }

  template <class Body>
  void send(http::response<Body>&& message) {
    auto response = std::make_shared<http::response<Body>>(std::move(message));
    stream_.expires_after(state_.limits.write_time);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        self->after_response(ec);
                      });
  }

  void after_response(beast::error_code ec) {
    if (ec) return close();
    if (keep_alive_) return read_request();
    linger();
  }

  // Ends the connection after an answer: the sending side first, then what the client still
  // sends is read and dropped for a while, so that the system does not reset the connection
  // before the client has read the answer.
  void linger() {
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored_);
    stream_.expires_after(linger_time);
    stream_.async_read_some(net::buffer(drop_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->linger_more();
                            });
  }
  void linger_more() {
    stream_.async_read_some(net::buffer(drop_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->linger_more();
                            });
  }

  void send_script(std::string_view script) {
    http::response<http::string_body> response{http::status::ok, version_};
    prepare(response, "text/javascript");
    response.body() = std::string(script);
    response.prepare_payload();
    if (head_) response.body().clear();
    keep_alive_ = parser_->get().keep_alive();
    response.keep_alive(keep_alive_);
    send(std::move(response));
  }

  void serve(const TargetPath& target) {
    std::uint64_t build = 0;
    std::string body;
    std::uintmax_t size = 0;
    FoundFile found;
    {
      GatePass pass(state_.gate);
      if (!pass) return close();
      found = state_.folder->find(target);
      if (found.status == 200) {
        build = state_.build.load();
        const std::optional<OpenFile::Stamp> stamp = found.file.stamp();
        if (!stamp) {
          found.status = 403;
        } else if ((size = stamp->size) > state_.limits.whole_file) {
          file_ = std::move(found.file);
          offset_ = 0;
        } else if (!head_) {
          body.resize(static_cast<std::size_t>(size));
          const std::optional<std::size_t> read = found.file.read_at(0, body);
          if (!read) {
            found.status = 403;
          } else {
            body.resize(*read);
            size = body.size();
          }
        }
      }
    }
    if (found.status == 301) {
      http::response<http::string_body> response{http::status::moved_permanently, version_};
      prepare(response, "text/plain; charset=utf-8");
      response.set(http::field::location, std::string(target.raw_path) + '/');
      response.body() = "301 Moved Permanently\n";
      response.prepare_payload();
      if (head_) response.body().clear();
      response.keep_alive(keep_alive_);
      return send(std::move(response));
    }
    if (found.status == 403) {
      return refuse(403, "Only regular files inside the folder are served; no folder is listed.");
    }
    if (found.status != 200) return refuse(404, "No such file.");
    const std::string& name = found.name;
    const bool page = is_page(name);
    const std::string tag = page ? live_script_tag(build) : std::string();
    if (size > state_.limits.whole_file) return stream_file(content_type(name), size, build, tag);
    http::response<http::string_body> response{http::status::ok, version_};
    prepare(response, content_type(name));
    if (page && !head_) body.insert(injection_point(body), tag);
    response.content_length(size + tag.size());
    response.body() = std::move(body);
    response.keep_alive(keep_alive_);
    send(std::move(response));
  }

  void stream_file(std::string_view type, std::uintmax_t size, std::uint64_t build,
                   std::string tag) {
    auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
    prepare(*response, type);
    response->content_length(size + tag.size());
    response->keep_alive(keep_alive_);
    left_ = head_ ? 0 : size;
    build_ = build;
    // A large page gets the script at its end, which browsers take into its body.
    tail_ = head_ ? std::string() : std::move(tag);
    stream_.expires_after(state_.limits.write_time);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->write_chunk();
                      });
  }

  void write_chunk() {
    if (left_ == 0 && tail_.empty()) {
      file_ = OpenFile();
      return after_response({});
    }
    if (left_ == 0) {
      chunk_ = std::move(tail_);
      tail_.clear();
    } else {
      GatePass pass(state_.gate);
      // A page rewritten between two chunks cannot be sent whole: the connection ends short of
      // its length, which the browser takes for a failed transfer, never for the page.
      if (!pass || state_.build.load() != build_) return close();
      chunk_.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(left_, chunk_size)));
      const std::optional<std::size_t> read = file_.read_at(offset_, chunk_);
      if (!read || *read != chunk_.size()) return close();
      offset_ += chunk_.size();
      left_ -= chunk_.size();
    }
    stream_.expires_after(state_.limits.write_time);
    net::async_write(stream_, net::buffer(chunk_),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->write_chunk();
                     });
  }

  void start_events() {
    state_.start_stream(shared_from_this());
    // The event stream is written by hand: it has no length, and ends with the connection.
    queue_.push_back(std::make_shared<const std::string>(event_stream_head()));
    if (state_.last_event) queue_.push_back(state_.last_event);
    write_event();
    watch_for_end();
  }

  // A browser that leaves closes the connection; that read is the only sign of it.
  void watch_for_end() {
    stream_.expires_never();
    stream_.async_read_some(net::buffer(drop_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->watch_for_end();
                            });
  }

  void write_event() {
    stream_.expires_after(state_.limits.write_time);
    net::async_write(stream_, net::buffer(*queue_.front()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->queue_.pop_front();
                       if (!self->queue_.empty()) self->write_event();
                     });
  }

  beast::tcp_stream stream_;
  SiteServer::State& state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  bool head_ = false;
  bool keep_alive_ = false;
  unsigned version_ = 11;
  OpenFile file_;
  std::uint64_t offset_ = 0;
  std::uintmax_t left_ = 0;
  std::uint64_t build_ = 0;
  std::string tail_;
  std::string chunk_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  char drop_[512];
  beast::error_code ignored_;
};

void SiteServer::State::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, most likely: the next try waits for some to come free.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](beast::error_code e) {
        if (!e && !stopping) accept();
      });
      return;
    }
    forget_ended();
    if (sessions.size() < limits.connections) {
      auto session = std::make_shared<Session>(std::move(socket), *this);
      sessions.push_back(session);
      session->start();
    }
    accept();
  });
}

void SiteServer::State::forget_ended() {
  auto ended = [](const std::weak_ptr<Session>& s) { return s.expired(); };
  std::erase_if(sessions, ended);
  std::erase_if(listeners, ended);
}

void SiteServer::State::start_stream(const std::shared_ptr<Session>& session) {
  // A stream lasts as long as its browser stays: held in the requests' slots, streams left none
  // for the requests.
  std::erase_if(sessions, [&](const std::weak_ptr<Session>& s) { return s.lock() == session; });
  forget_ended();
  while (listeners.size() >= limits.streams && !listeners.empty()) {
    if (const std::shared_ptr<Session> oldest = listeners.front().lock()) oldest->close();
    listeners.pop_front();
  }
  listeners.push_back(session);
}

void SiteServer::State::ping_streams() {
  ping.expires_after(limits.event_ping);
  ping.async_wait([this](beast::error_code ec) {
    if (ec || stopping) return;
    // A comment line, which browsers pass over: a client that went without a word is found
    // only by a write.
    static const auto comment = std::make_shared<const std::string>(":\n");
    forget_ended();
    for (const std::weak_ptr<Session>& weak : listeners) {
      if (const std::shared_ptr<Session> session = weak.lock()) session->send_event(comment);
    }
    ping_streams();
  });
}

void SiteServer::State::close_all() {
  stopping = true;
  acceptor.close();
  retry.cancel();
  ping.cancel();
  for (const std::weak_ptr<Session>& weak : sessions) {
    if (const std::shared_ptr<Session> session = weak.lock()) session->close();
  }
  for (const std::weak_ptr<Session>& weak : listeners) {
    if (const std::shared_ptr<Session> session = weak.lock()) session->close();
  }
}

SiteServer::SiteServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<SiteServer> SiteServer::start(const ServeAddress& address,
                                              const std::filesystem::path& root, ServeError& error,
                                              const ServeLimits& limits) {
  auto state = std::make_unique<State>();
  state->address = address;
  state->limits = limits;
  error.detail = "serving on " + serve_authority(address);
  std::error_code fs_error;
  state->folder = ServedFolder::open(root, fs_error);
  if (!state->folder) {
    const std::error_condition condition = fs_error.default_error_condition();
    error.error_number = condition.category() == std::generic_category() ? condition.value() : EIO;
    return nullptr;
  }
  std::string host = address.host == "localhost" ? "127.0.0.1" : address.host;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  beast::error_code ec;
  const net::ip::address ip = net::ip::make_address(host, ec);
  if (ec) {
    error.error_number = EINVAL;
    error.hint = "ADDR is an IPv4 address, an IPv6 one in brackets, or localhost";
    return nullptr;
  }
  const tcp::endpoint endpoint(ip, address.port);
  tcp::acceptor& acceptor = state->acceptor;
  acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
  // A server started again takes its port back from the connections of the last one that the
  // system still keeps. Windows' option of that name would let two servers share a port.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error.error_number = error_number(ec);
    if (error.error_number == EADDRINUSE) {
      error.hint = "Another program listens on port " + std::to_string(address.port) +
                   ": end it, or choose another port with --serve=PORT.";
    } else if (error.error_number == EADDRNOTAVAIL) {
      error.hint = "That address is none of this machine's.";
    } else if (error.error_number == EACCES) {
      error.hint =
          "This system keeps that port for privileged programs: choose another with "
          "--serve=PORT.";
    }
    return nullptr;
  }
  state->port = acceptor.local_endpoint().port();
  State& s = *state;
  s.accept();
  s.ping_streams();
  s.thread = std::thread([&s] {
    for (;;) {
      try {
        s.io.run();
        return;
      } catch (const std::exception&) {
        // A handler that could not get its memory drops its connection; the rest go on.
      }
    }
  });
  return std::unique_ptr<SiteServer>(new SiteServer(std::move(state)));
}

SiteServer::~SiteServer() {
  state_->gate.stop();
  net::post(state_->io, [s = state_.get()] { s->close_all(); });
  state_->thread.join();
}

std::uint16_t SiteServer::port() const {
  return state_->port;
}

std::string SiteServer::url() const {
  std::string host = state_->address.host;
  if (is_any_address(host)) host = host == "0.0.0.0" ? "127.0.0.1" : "[::1]";
  return "http://" + host + ':' + std::to_string(state_->port) + '/';
}

void SiteServer::rebuild_starting() {
  if (state_->rebuilding) return;
  state_->rebuilding = true;
  state_->gate.close();
}

void SiteServer::rebuild_done(const RebuildReport& report) {
  std::vector<std::string> urls;
  for (const std::string& page : report.pages) {
    if (std::optional<std::string> url = page_url(page)) urls.push_back(std::move(*url));
  }
  const std::uint64_t build = state_->build.load() + 1;
  auto event = std::make_shared<const std::string>(build_event(build, urls, report.findings));
  state_->build.store(build);
  if (state_->rebuilding) state_->gate.open();
  state_->rebuilding = false;
  net::post(state_->io, [s = state_.get(), event] {
    s->last_event = event;
    s->forget_ended();
    for (const std::weak_ptr<Session>& weak : s->listeners) {
      if (const std::shared_ptr<Session> session = weak.lock()) session->send_event(event);
    }
  });
}

}  // namespace skarvel
