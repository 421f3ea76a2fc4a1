#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace skarvel {

// The output of many runs that go on at once, put out whole and in the runs' order, as if they
// had run one after another. The run whose turn it is writes straight through; each of the
// others gathers what it writes, up to `cap` bytes, and then waits for its turn, so memory stays
// bounded by the runs going on at once.
class OutputOrder {
 public:
  OutputOrder(ByteSink& out, std::size_t runs, std::size_t cap = std::size_t{1} << 20);
  ~OutputOrder();
  OutputOrder(const OutputOrder&) = delete;
  OutputOrder& operator=(const OutputOrder&) = delete;

  // What run `run` writes to.
  ByteSink& sink(std::size_t run);
  // Run `run` has ended: what it gathered goes out when its turn comes, and the turn passes on.
  void finish(std::size_t run);
  // While a run waits for another to end (to read its page), no run waits for its turn: the
  // run whose turn it is could never pass it on. Each call with true is matched by one with
  // false; in between, what a run gathers may pass the cap.
  void hold_cap_off(bool off);
  // The error number of the first write that failed for a run that had ended by then, or 0.
  int late_error() const { return late_error_; }

 private:
  class RunSink;
  std::ptrdiff_t write(std::size_t run, const char* data, std::size_t size, int& error_number);
  // Writes out the gathered bytes of the runs whose turn has come; the lock is held.
  void pass_turn();

  ByteSink& out_;
  std::size_t cap_;
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::size_t turn_ = 0;
  std::size_t cap_off_ = 0;
  std::vector<std::string> gathered_;
  std::vector<bool> finished_;
  std::vector<int> pending_error_;
  std::vector<std::unique_ptr<RunSink>> sinks_;
  int late_error_ = 0;
};

}  // namespace skarvel
