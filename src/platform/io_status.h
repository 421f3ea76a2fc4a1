#pragma once

#include <atomic>
#include <string>

namespace skarvel {

// The sticky file error of a run: the first failed file operation's error number. While it is
// set, reads see the end of the data and writes (console included) do nothing.
struct IoStatus {
  int pending_io_error = 0;
  std::string detail;  // what the failure report adds in brackets, when anything
  // The signal that asks the run to stop, when not 0. A run that reads a line with no end (a
  // device, a pipe) meets no check point until it ends, so each read looks at it too.
  const std::atomic<int>* stop_signal = &no_signal;
  static constexpr std::atomic<int> no_signal{0};

  bool failed() const { return pending_io_error != 0; }
  int signal() const { return stop_signal->load(std::memory_order_relaxed); }
  // Keeps the first failure: later ones are consequences of it.
  void record(int error_number, std::string what = {}) {
    if (pending_io_error != 0) return;
    pending_io_error = error_number;
    detail = std::move(what);
  }
};

}  // namespace skarvel
