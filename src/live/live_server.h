#pragma once

#include <functional>
#include <memory>
#include <string>

#include "live/rebuild_report.h"
#include "live/serve_address.h"

namespace skarvel {

// Why the server of --serve could not start: an error number (EADDRINUSE for a port that another
// program listens on) and what was tried, for the run-time error report, and what the user can do.
struct ServeError {
  int error_number = 0;
  std::string detail;  // "serving on 127.0.0.1:8080"
  std::string hint;    // a sentence, or nothing
};

// The server of --serve as the watch loop sees it: told about every build, with the address a
// browser of this machine finds it at.
class LiveServer : public RebuildObserver {
 public:
  // "http://HOST:PORT/".
  virtual std::string url() const = 0;
};

// Starts the server of --serve at `address` for the folder `folder` (--out's; empty for the one
// the program runs in); nothing, with `error` filled, when it cannot. The program's main gives
// it: the core has no sockets.
using StartServer = std::function<std::unique_ptr<LiveServer>(
    const ServeAddress& address, const std::string& folder, ServeError& error)>;

}  // namespace skarvel
