#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "io/file_system.h"

namespace skarvel {

// The page files of the runs of one invocation, by identity: a file that one run writes is no
// other run's, also once that run has closed it, whichever order the runs go in.
class PageClaims {
 public:
  // Claims the file `id` for the run `run`, whose script is `script`. Returns the script of
  // another run that has it already, or nothing when it is `run`'s.
  std::string claim(const FileId& id, std::size_t run, std::string_view script) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto [at, added] = claims_.try_emplace(id, Claim{run, std::string(script)});
      if (!added) return at->second.run == run ? std::string() : at->second.script;
    }
    claimed_.notify_all();
    return {};
  }
  // Gives up every file of the run `run`, which is built again and claims them anew.
  void release(std::size_t run) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(claims_, [run](const auto& claim) { return claim.second.run == run; });
  }
  // The script of another run that has the file `id`, or nothing.
  std::string holder(const FileId& id, std::size_t run) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return holder_locked(id, run);
  }
  // holder() for a file found locked: a run of this invocation that has just locked it claims
  // it a moment later, so its claim is waited for, a little; nothing means another process.
  std::string holder_of_locked(const FileId& id, std::size_t run) const {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string other;
    claimed_.wait_for(lock, std::chrono::milliseconds(100),
                      [&] { return !(other = holder_locked(id, run)).empty(); });
    return other;
  }

 private:
  struct Claim {
    std::size_t run;
    std::string script;
  };
  std::string holder_locked(const FileId& id, std::size_t run) const {
    const auto at = claims_.find(id);
    return at != claims_.end() && at->second.run != run ? at->second.script : std::string();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable claimed_;
  std::unordered_map<FileId, Claim, FileIdHash> claims_;
};

}  // namespace skarvel
