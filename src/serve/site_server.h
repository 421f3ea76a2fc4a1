#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "live/live_server.h"

namespace skarvel {

// The bounds of what clients may make the server hold or wait for.
struct ServeLimits {
  // For a request's head, and for a kept connection between two requests.
  std::chrono::milliseconds request_time{15000};
  std::chrono::milliseconds write_time{30000};  // for each write of an answer
  std::size_t connections = 1024;               // a connection past them is closed at once
  // Streams of build events, apart from the connections: the oldest is closed for a new one
  // past them.
  std::size_t streams = 64;
  // How often every stream hears a comment line, which tells a client that went without a
  // word by the write's failure.
  std::chrono::milliseconds event_ping{15000};
  // The most read from a file for one write to a connection. A file up to this size is read
  // whole (the live script added) while the bytes so held for all connections stay within
  // in_flight; any other goes out piece by piece, each piece read when the connection can take
  // it, and held by no connection in between.
  std::size_t piece = 256 << 10;
  std::size_t in_flight = 16 << 20;
};

// The local HTTP server of a folder, for the author's own machine: GET and HEAD of the regular
// files inside the folder, pages with the live script added, the build events to the browsers,
// and no page read while a rebuild writes one. Its I/O runs on a thread of its own, which takes
// the signal mask of the thread that starts it, and which waits for nothing but the network:
// a request that would read a file while a rebuild runs is kept aside until the rebuild ends.
class SiteServer final : public LiveServer {
 public:
  // Listens on `address` and serves the folder `root`; nothing (and `error` filled) when the
  // address cannot be had.
  static std::unique_ptr<SiteServer> start(const ServeAddress& address,
                                           const std::filesystem::path& root, ServeError& error,
                                           const ServeLimits& limits = {});
  // Ends every connection and the I/O thread; a request kept aside for a rebuild is dropped.
  ~SiteServer() override;
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  // The bytes of files read for answers that the system has not taken yet, all connections
  // together.
  std::size_t bytes_held() const;
  // The writes queued for the event streams (the head, build events, comment lines) that the
  // system has not taken yet, all streams together: at most 16 for each stream, which is closed
  // past them.
  std::size_t queued_events() const;

  // The port listened on (the one the system chose for port 0).
  std::uint16_t port() const;
  // "http://HOST:PORT/", where a browser of this machine finds the folder.
  std::string url() const override;

  // Keeps back every read of a file, once those under way have ended, until rebuild_done().
  void rebuild_starting() override;
  // Lets the reads go on, those kept back first, and tells the browsers which pages were
  // rewritten and what was found. An answer sent piece by piece whose file this rebuild
  // rewrote ends short of its length, which a browser takes for a failed transfer.
  void rebuild_done(const RebuildReport& report) override;

  struct State;

 private:
  explicit SiteServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace skarvel
