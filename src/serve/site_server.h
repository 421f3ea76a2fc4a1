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
  std::size_t connections = 512;                // a connection past them is closed at once
  // Streams of build events, apart from the connections: the oldest is closed for a new one
  // past them.
  std::size_t streams = 64;
  // How long a stream may hear nothing before it hears a comment line.
  std::chrono::milliseconds event_ping{15000};
  // Files up to this size are read whole while no rebuild can start; larger ones go out in
  // chunks, each read so, and a rebuild between two chunks ends the answer short.
  std::uintmax_t whole_file = 4 << 20;
};

// The local HTTP server of a folder, for the author's own machine: GET and HEAD of the regular
// files inside the folder, pages with the live script added, the build events to the browsers,
// and no page read while a rebuild writes one. Its I/O runs on a thread of its own, which takes
// the signal mask of the thread that starts it.
class SiteServer final : public LiveServer {
 public:
  // Listens on `address` and serves the folder `root`; nothing (and `error` filled) when the
  // address cannot be had.
  static std::unique_ptr<SiteServer> start(const ServeAddress& address,
                                           const std::filesystem::path& root, ServeError& error,
                                           const ServeLimits& limits = {});
  // Ends every connection and the I/O thread; a request waiting for a rebuild is dropped.
  ~SiteServer() override;
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  // The port listened on (the one the system chose for port 0).
  std::uint16_t port() const;
  // "http://HOST:PORT/", where a browser of this machine finds the folder.
  std::string url() const override;

  // Holds back every read of a file, once those under way have ended, until rebuild_done().
  void rebuild_starting() override;
  // Lets the reads go on, and tells the browsers which pages were rewritten and what was found.
  void rebuild_done(const RebuildReport& report) override;

  struct State;

 private:
  explicit SiteServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace skarvel
