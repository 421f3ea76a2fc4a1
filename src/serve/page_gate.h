#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace skarvel {

// Lets the I/O thread read files, or one rebuild write them, never both. The I/O thread never
// waits here: a read that comes while a rebuild runs is kept aside and let in when it ends.
class PageGate {
 public:
  using Resume = std::function<void()>;

  // True with a pass taken; false with `resume` kept for the end of the rebuild under way (or
  // dropped, once the server stops), which then runs with a pass taken for it.
  bool enter_or_park(Resume resume) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!rebuilding_ && !stopping_) {
      ++readers_;
      return true;
    }
    if (!stopping_) parked_.push_back(std::move(resume));
    return false;
  }
  void leave() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--readers_ == 0) left_.notify_all();
  }
  // The watch loop's: keeps new passes back, and waits until those out are left (they are held
  // only across reads on the I/O thread, and by the requests let in at the last opening).
  void close() {
    std::unique_lock<std::mutex> lock(mutex_);
    rebuilding_ = true;
    left_.wait(lock, [this] { return readers_ == 0 || stopping_; });
  }
  // The resumptions kept, each with its pass: the next rebuild waits for them, so that a
  // request waits for one rebuild at most.
  std::vector<Resume> open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    rebuilding_ = false;
    readers_ += static_cast<int>(parked_.size());
    return std::exchange(parked_, {});
  }
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    left_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool rebuilding_ = false;
  bool stopping_ = false;
  int readers_ = 0;
  std::vector<Resume> parked_;
};

}  // namespace skarvel
