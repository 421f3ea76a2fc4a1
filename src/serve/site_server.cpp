#include "serve/site_server.h"

#include "serve/beast.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "serve/http_rules.h"
#include "serve/page_gate.h"
#include "serve/served_file.h"

namespace skarvel {

namespace {

constexpr std::uint32_t header_limit = 8 * 1024;  // the request line and every field
constexpr std::size_t max_fields = 100;
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::size_t max_queued_events = 16;
// The least read for one write to a connection, however little the last write took.
constexpr std::size_t least_piece = 16 << 10;
// The rebuilds whose pages are remembered, for the answers that go out piece by piece and the
// browsers that connect again.
constexpr std::size_t rebuilds_kept = 32;

// A pass taken through the gate, left on every path.
class GatePass {
 public:
  explicit GatePass(PageGate& gate) : gate_(&gate) {}
  ~GatePass() { leave(); }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  void leave() {
    if (gate_ != nullptr) std::exchange(gate_, nullptr)->leave();
  }

 private:
  PageGate* gate_;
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
  // First, so that it goes last: the answers that the I/O context still holds when it goes give
  // their bytes back to it.
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> queued_events{0};  // first too, for the same reason
  ServeAddress address;
  std::unique_ptr<ServedFolder> folder;
  ServeLimits limits;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  std::uint16_t port = 0;
  PageGate gate;
  std::atomic<std::uint64_t> build{0};
  // The watch loop's builds only, one call at a time (from the run that opens the first page).
  bool rebuilding = false;
  // The files that the last rebuilds wrote, by build.
  std::mutex rewritten_mutex;
  std::deque<std::pair<std::uint64_t, std::vector<FileKey>>> rewritten;
  // The I/O thread's only.
  bool stopping = false;
  std::vector<std::weak_ptr<Session>> sessions;  // but the streams
  std::deque<std::weak_ptr<Session>> listeners;  // the streams of build events, oldest first
  std::shared_ptr<const std::string> last_event;
  // For a browser that connects again: the pages of the last builds, and the findings as the
  // last build left them.
  std::deque<BuildPages> recent;
  std::vector<ScriptFindings> findings;
  net::steady_timer ping{io};
  std::vector<char> scratch;  // every read of a piece, used before the next
  struct Point {
    FileKey key;
    OpenFile::Stamp stamp;
    std::uint64_t build = 0;
    std::uint64_t at = 0;
  };
  std::array<std::optional<Point>, 8> points;  // where the live script goes into large pages
  std::size_t next_point = 0;
  std::thread thread;

  void accept();
  // Moves `session` from the requests' slots to the streams', closing the oldest stream when
  // they are taken.
  void start_stream(const std::shared_ptr<Session>& session);
  void ping_streams();
  void close_all();
  void forget_ended();
  // Counts `bytes` as held for an answer, unless that would pass the cap.
  bool hold(std::size_t bytes);
  // Whether a rebuild after `since`, up to `now`, wrote the file `key` (also when one of them is
  // not known).
  bool rewritten_since(std::uint64_t since, std::uint64_t now, const FileKey& key);
  // What a browser that last heard of build `since` missed, in one event under the last build's
  // id: a page rewritten by any build since is to be reloaded. Asked only after the first build.
  std::shared_ptr<const std::string> catch_up(std::uint64_t since) const;
  // Where the live script goes into the page `file` of `stamp`, read piece by piece.
  std::optional<std::uint64_t> script_point(const OpenFile& file, const OpenFile::Stamp& stamp,
                                            std::uint64_t build);
};

// Bytes counted as held until the answer that holds them goes.
class Held {
 public:
  Held(SiteServer::State& state, std::size_t bytes) : state_(state), bytes_(bytes) {}
  ~Held() { state_.held -= bytes_; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  SiteServer::State& state_;
  std::size_t bytes_;
};

bool SiteServer::State::hold(std::size_t bytes) {
  std::size_t now = held.load();
  do {
    if (bytes > limits.in_flight || now > limits.in_flight - bytes) return false;
  } while (!held.compare_exchange_weak(now, now + bytes));
  return true;
}

bool SiteServer::State::rewritten_since(std::uint64_t since, std::uint64_t now,
                                        const FileKey& key) {
  const std::lock_guard<std::mutex> lock(rewritten_mutex);
  if (rewritten.empty() || rewritten.front().first > since + 1 || rewritten.back().first < now)
    return true;
  for (const auto& [rebuild, keys] : rewritten) {
    if (rebuild > since && std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
  }
  return false;
}

std::shared_ptr<const std::string> SiteServer::State::catch_up(std::uint64_t since) const {
  const std::uint64_t now = recent.back().build;
  const std::optional<std::vector<std::string>> pages = pages_since(since, now, recent);
  return std::make_shared<const std::string>(
      build_event(now, pages.value_or(std::vector<std::string>()), findings, !pages));
}

std::optional<std::uint64_t> SiteServer::State::script_point(const OpenFile& file,
                                                             const OpenFile::Stamp& stamp,
                                                             std::uint64_t at_build) {
  // Each version of a large page is scanned once, not once for each request.
  for (const std::optional<Point>& point : points) {
    if (point && point->key == file.key() && point->stamp == stamp && point->build == at_build)
      return point->at;
  }
  BodyEnd end;
  for (std::uint64_t offset = 0; offset < stamp.size;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), stamp.size - offset));
    const std::optional<std::size_t> read = file.read_at(offset, std::span(scratch.data(), want));
    if (!read) return std::nullopt;
    if (*read == 0) break;
    end.feed(std::string_view(scratch.data(), *read));
    offset += *read;
  }
  const std::uint64_t at = end.finish();
  points[next_point] = Point{file.key(), stamp, at_build, at};
  next_point = (next_point + 1) % points.size();
  return at;
}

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
      : stream_(std::move(socket)), state_(state), deadline_(state.io) {}
  ~Session() { state_.queued_events -= queue_.size(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    // The pieces of a file are written without waiting: a write takes what the system takes.
    beast::get_lowest_layer(stream_).socket().non_blocking(true, ignored_);
    read_request();
  }

  void close() {
    auto& socket = beast::get_lowest_layer(stream_).socket();
    // A write under way ends now, with what it holds: Wine's close alone left one pending.
    socket.cancel(ignored_);
    socket.close(ignored_);
    deadline_.cancel();
  }

  void send_event(const std::shared_ptr<const std::string>& event) {
    if (queue_.size() >= max_queued_events) {
      // A browser that reads nothing more holds nothing more.
      close();
      return;
    }
    // A browser that came back before the first build (to a server started anew) hears then
    // what it missed.
    if (since_ && !state_.recent.empty()) {
      queue(state_.catch_up(*std::exchange(since_, std::nullopt)));
    } else {
      queue(event);
    }
    if (queue_.size() == 1) write_event();
  }

 private:
  // An answer that goes out piece by piece.
  struct Sending {
    OpenFile file;
    OpenFile::Stamp stamp;
    std::uint64_t build;   // the last the file is known to be of
    std::uint64_t point;   // where the live script's tag goes
    std::string tag;       // nothing for a file that is no page
    std::uint64_t length;  // the file's and the tag's
    std::uint64_t sent = 0;
    std::size_t window = least_piece;  // how much to read for the next write
  };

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
    if (path == events_path && !head_) {
      const auto field = request.find("Last-Event-ID");
      return start_events(events_since(
          target,
          field == request.end() ? std::nullopt : std::optional<std::string_view>(field->value())));
    }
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

  // `held`: what the answer holds, given back once it is sent or dropped.
  template <class Body>
  void send(http::response<Body>&& message, std::shared_ptr<Held> held = {}) {
    auto response = std::make_shared<http::response<Body>>(std::move(message));
    stream_.expires_after(state_.limits.write_time);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, held](
                          beast::error_code ec, std::size_t) { self->after_response(ec); });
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
    const std::uint64_t build = state_.build.load();
    FoundFile found = state_.folder->find(target);
    if (found.status != 200) return not_served(found.status, target);
    // A file's bytes are read only while no rebuild writes: a request that meets one is kept
    // aside until it ends, and everything else goes on.
    auto resume = [self = shared_from_this(), target] { self->serve_file(target, {}); };
    if (!state_.gate.enter_or_park(std::move(resume))) return;
    // A rebuild that came and went since the open may have put another file in its place.
    if (state_.build.load() != build) found = FoundFile();
    serve_file(target, std::move(found));
  }

  void not_served(int status, const TargetPath& target) {
    if (status == 301) {
      http::response<http::string_body> response{http::status::moved_permanently, version_};
      prepare(response, "text/plain; charset=utf-8");
      response.set(http::field::location, std::string(target.raw_path) + '/');
      response.body() = "301 Moved Permanently\n";
      response.prepare_payload();
      if (head_) response.body().clear();
      response.keep_alive(keep_alive_);
      return send(std::move(response));
    }
    if (status == 403) {
      return refuse(403, "Only regular files inside the folder are served; no folder is listed.");
    }
    refuse(404, "No such file.");
  }

  // With a pass through the gate taken; `found` is looked for again when it was kept aside.
  void serve_file(const TargetPath& target, FoundFile found) {
    GatePass pass(state_.gate);
    if (!beast::get_lowest_layer(stream_).socket().is_open()) return;
    if (!found.file) {
      found = state_.folder->find(target);
      if (found.status != 200) {
        pass.leave();
        return not_served(found.status, target);
      }
    }
    const std::optional<OpenFile::Stamp> stamp = found.file.stamp();
    if (!stamp) {
      pass.leave();
      return not_served(403, target);
    }
    const std::uint64_t build = state_.build.load();
    const bool page = is_page(found.name);
    std::string tag = page ? live_script_tag(build) : std::string();
    const std::uint64_t length = stamp->size + tag.size();
    if (head_) {
      pass.leave();
      return send_head(content_type(found.name), length);
    }
    // A small file is read whole, so that it goes out as it is now whatever comes later,
    // unless too many answers that their clients do not read hold too much already.
    if (stamp->size <= state_.limits.piece && state_.hold(static_cast<std::size_t>(length))) {
      auto held = std::make_shared<Held>(state_, static_cast<std::size_t>(length));
      std::string body(static_cast<std::size_t>(stamp->size), '\0');
      const std::optional<std::size_t> read = found.file.read_at(0, body);
      pass.leave();
      if (!read || *read != body.size()) return close();
      if (page) body.insert(injection_point(body), tag);
      http::response<http::string_body> response{http::status::ok, version_};
      prepare(response, content_type(found.name));
      response.content_length(body.size());
      response.body() = std::move(body);
      response.keep_alive(keep_alive_);
      return send(std::move(response), std::move(held));
    }
    const std::optional<std::uint64_t> point =
        page ? state_.script_point(found.file, *stamp, build) : stamp->size;
    pass.leave();
    if (!point) return not_served(403, target);
    sending_.emplace(Sending{std::move(found.file), *stamp, build, *point, std::move(tag), length});
    auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
    prepare(*response, content_type(found.name));
    response->content_length(length);
    response->keep_alive(keep_alive_);
    stream_.expires_after(state_.limits.write_time);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->wait_to_send();
                      });
  }

  void send_head(std::string_view type, std::uint64_t length) {
    http::response<http::empty_body> response{http::status::ok, version_};
    prepare(response, type);
    response.content_length(length);
    response.keep_alive(keep_alive_);
    send(std::move(response));
  }

  // The next piece is read only once the connection can take some of it: a client that reads
  // nothing makes the server hold nothing for it.
  void wait_to_send() {
    if (sending_->sent == sending_->length) {
      sending_.reset();
      return after_response({});
    }
    deadline_.expires_after(state_.limits.write_time);
    deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (const std::shared_ptr<Session> self = weak.lock(); self && !ec) self->close();
    });
    beast::get_lowest_layer(stream_).socket().async_wait(
        tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
          self->deadline_.cancel();
          if (ec) return self->close();
          auto resume = [self] { self->send_piece(); };
          if (self->state_.gate.enter_or_park(std::move(resume))) self->send_piece();
        });
  }

  // With a pass through the gate taken.
  void send_piece() {
    GatePass pass(state_.gate);
    tcp::socket& socket = beast::get_lowest_layer(stream_).socket();
    if (!sending_ || !socket.is_open()) return;
    Sending& s = *sending_;
    // The rest of a file that a rebuild rewrote since the answer began would not be of the same
    // page: the connection ends short of the length, which the browser takes for a failed
    // transfer, never for the page.
    if (const std::uint64_t build = state_.build.load(); build != s.build) {
      const std::optional<OpenFile::Stamp> stamp = s.file.stamp();
      if (!stamp || *stamp != s.stamp || state_.rewritten_since(s.build, build, s.file.key()))
        return close();
      s.build = build;
    }
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>({s.window, state_.scratch.size(), s.length - s.sent}));
    const std::span<char> piece(state_.scratch.data(), want);
    if (!fill(s, piece)) return close();
    pass.leave();
    beast::error_code ec;
    const std::size_t sent = socket.write_some(net::buffer(piece.data(), piece.size()), ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) return close();
    s.sent += sent;
    // What the system took last is about what it takes next: more is read again next time.
    s.window = std::clamp(sent * 2, least_piece, state_.limits.piece);
    wait_to_send();
  }

  // The bytes of the answer from s.sent on: the file, the live script's tag at its point.
  bool fill(const Sending& s, std::span<char> out) {
    std::uint64_t at = s.sent;
    for (std::size_t got = 0; got < out.size();) {
      const std::span<char> rest = out.subspan(got);
      std::size_t n;
      if (at >= s.point && at < s.point + s.tag.size()) {
        const auto from = static_cast<std::size_t>(at - s.point);
        n = std::min(rest.size(), s.tag.size() - from);
        std::copy_n(s.tag.data() + from, n, rest.data());
      } else {
        const std::uint64_t offset = at < s.point ? at : at - s.tag.size();
        const std::uint64_t end = at < s.point ? s.point : s.length - s.tag.size();
        n = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), end - offset));
        const std::optional<std::size_t> read = s.file.read_at(offset, rest.first(n));
        // A file cut shorter cannot give the length already sent.
        if (!read || *read != n) return false;
      }
      got += n;
      at += n;
    }
    return true;
  }

  // `since`: the build a browser that connects again last heard of.
  void start_events(std::optional<std::uint64_t> since) {
    state_.start_stream(shared_from_this());
    // The event stream is written by hand: it has no length, and ends with the connection.
    queue(std::make_shared<const std::string>(event_stream_head()));
    if (since && state_.recent.empty()) {
      since_ = since;
    } else if (since) {
      queue(state_.catch_up(*since));
    } else if (state_.last_event) {
      queue(state_.last_event);
    }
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

  void queue(std::shared_ptr<const std::string> event) {
    queue_.push_back(std::move(event));
    ++state_.queued_events;
  }

  void write_event() {
    stream_.expires_after(state_.limits.write_time);
    net::async_write(stream_, net::buffer(*queue_.front()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->queue_.pop_front();
                       --self->state_.queued_events;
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
  std::optional<Sending> sending_;
  net::steady_timer deadline_;  // of a wait to send a piece
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::optional<std::uint64_t> since_;  // the build a browser that came back heard last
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
  state->scratch.resize(std::max(limits.piece, least_piece));
#ifndef _WIN32
  // A connection may hold a file open beside its socket: the soft limit that many systems set
  // (1024 descriptors) would refuse connections well before the cap.
  rlimit files;
  const auto wanted = static_cast<rlim_t>(2 * (limits.connections + limits.streams) + 256);
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
#endif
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

std::size_t SiteServer::bytes_held() const {
  return state_->held.load();
}

std::size_t SiteServer::queued_events() const {
  return state_->queued_events.load();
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
  auto event = std::make_shared<const std::string>(build_event(build, urls, report.current));
  state_->build.store(build);
  // The browsers hear first: the pages are written.
  net::post(state_->io, [s = state_.get(), event, build, urls = std::move(urls),
                         findings = report.current]() mutable {
    s->last_event = event;
    s->recent.push_back({build, std::move(urls)});
    if (s->recent.size() > rebuilds_kept) s->recent.pop_front();
    s->findings = std::move(findings);
    s->forget_ended();
    for (const std::weak_ptr<Session>& weak : s->listeners) {
      if (const std::shared_ptr<Session> session = weak.lock()) session->send_event(event);
    }
  });
  // Before the gate opens: no answer sent piece by piece can look for this build's files before.
  std::vector<FileKey> keys;
  for (const std::string& page : report.pages) {
    if (const std::optional<FileKey> key = state_->folder->key_of(page)) keys.push_back(*key);
  }
  {
    const std::lock_guard<std::mutex> lock(state_->rewritten_mutex);
    state_->rewritten.emplace_back(build, std::move(keys));
    if (state_->rewritten.size() > rebuilds_kept) state_->rewritten.pop_front();
  }
  if (state_->rebuilding) {
    for (PageGate::Resume& resume : state_->gate.open())
      net::post(state_->io, std::move(resume));
  }
  state_->rebuilding = false;
}

}  // namespace skarvel
