/*
 * Puts the output of runs going on at once out in run order, as if they ran one after another.
 * Each RunSink sends its run's writes to write(): the run holding turn_ writes straight to out_,
 * and the others gather under mutex_ up to the cap or wait on turn_changed_. finish() moves the
 * turn on, and pass_turn() flushes each later run's gathered bytes, stopping at the first run
 * still going.
 */
#include "session/output_order.h"

#include "io/io_status.h"

namespace skarvel {

class OutputOrder::RunSink final : public ByteSink {
 public:
  RunSink(OutputOrder& order, std::size_t run) : order_(order), run_(run) {}
  std::ptrdiff_t write(const char* data, std::size_t size, int& error_number) override {
    return order_.write(run_, data, size, error_number);
  }
  int close() override { return 0; }
  // The file the output ends in, for the guards that keep pages off it.
  std::optional<FileId> identity() const override { return order_.out_.identity(); }

 private:
  OutputOrder& order_;
  std::size_t run_;
};

OutputOrder::OutputOrder(ByteSink& out, std::size_t runs, std::size_t cap)
    : out_(out), cap_(cap), gathered_(runs), finished_(runs, false), pending_error_(runs, 0) {
  for (std::size_t run = 0; run < runs; ++run)
    sinks_.push_back(std::make_unique<RunSink>(*this, run));
}

OutputOrder::~OutputOrder() = default;

ByteSink& OutputOrder::sink(std::size_t run) {
  return *sinks_[run];
}

std::ptrdiff_t OutputOrder::write(std::size_t run, const char* data, std::size_t size,
                                  int& error_number) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (pending_error_[run] != 0) {
      error_number = pending_error_[run];
      return -1;
    }
    if (turn_ == run) {
      // Only the run whose turn it is moves the turn on, so it writes without the lock.
      lock.unlock();
      return out_.write(data, size, error_number);
    }
    std::string& gathered = gathered_[run];
    // The first gathered write is kept whatever its size, so no run waits with nothing held; with
    // cap 16 and 16 bytes held, 15 more bytes wait.
    if (gathered.size() + size <= cap_ || gathered.empty() || cap_off_ > 0) {
      gathered.append(data, size);
      return static_cast<std::ptrdiff_t>(size);
    }
    turn_changed_.wait(lock);
  }
}

void OutputOrder::hold_cap_off(bool off) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    cap_off_ = off ? cap_off_ + 1 : cap_off_ - 1;
  }
  turn_changed_.notify_all();
}

void OutputOrder::finish(std::size_t run) {
  const std::lock_guard<std::mutex> lock(mutex_);
  finished_[run] = true;
  if (run == turn_) {
    ++turn_;
    pass_turn();
  }
}

void OutputOrder::pass_turn() {
  for (; turn_ < gathered_.size(); ++turn_) {
    std::string& gathered = gathered_[turn_];
    IoStatus written;
    write_fully(out_, gathered, written, "standard output");
    // The error goes to that run's next write while it still runs, or to late_error_ once it has
    // ended, the first such error kept.
    if (const int e = written.pending_io_error; e != 0) {
      if (finished_[turn_]) {
        if (late_error_ == 0) late_error_ = e;
      } else {
        pending_error_[turn_] = e;
      }
    }
    gathered.clear();
    gathered.shrink_to_fit();
    // A run still going now holds the turn and writes straight through.
    if (!finished_[turn_]) break;
  }
  turn_changed_.notify_all();
}

}  // namespace skarvel
