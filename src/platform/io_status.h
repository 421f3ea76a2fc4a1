#pragma once

#include <string>

namespace skarvel {

// The sticky file error of a run: the first failed file operation's error number. While it is
// set, reads see the end of the data and writes (console included) do nothing.
struct IoStatus {
  int pending_io_error = 0;
  std::string detail;  // what the failure report adds in brackets, when anything

  bool failed() const { return pending_io_error != 0; }
  // Keeps the first failure: later ones are consequences of it.
  void record(int error_number, std::string what = {}) {
    if (pending_io_error != 0) return;
    pending_io_error = error_number;
    detail = std::move(what);
  }
};

}  // namespace skarvel
