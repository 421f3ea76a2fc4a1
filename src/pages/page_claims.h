#pragma once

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
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto [at, added] = claims_.try_emplace(id, Claim{run, std::string(script)});
    if (!added) return at->second.run == run ? std::string() : at->second.script;
    return {};
  }
  // Says that the run `run` (of `script`) is about to lock the file `name` and claim it, so that
  // a run that finds it locked in between can name it; until done_opening().
  void opening(const std::string& name, std::size_t run, std::string_view script) {
    const std::lock_guard<std::mutex> lock(mutex_);
    opening_.insert({name, Claim{run, std::string(script)}});
  }
  void done_opening(const std::string& name, std::size_t run) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto [first, last] = opening_.equal_range(name);
    for (auto at = first; at != last; ++at) {
      if (at->second.run == run) {
        opening_.erase(at);
        return;
      }
    }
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
  // holder() for the file `id` found locked when opened as `name`: also a run that is opening it
  // by that name and has not claimed it yet. Nothing means another process.
  std::string holder_of_locked(const FileId& id, const std::string& name, std::size_t run) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (std::string other = holder_locked(id, run); !other.empty()) return other;
    const auto [first, last] = opening_.equal_range(name);
    for (auto at = first; at != last; ++at) {
      if (at->second.run != run) return at->second.script;
    }
    return {};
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
  std::unordered_map<FileId, Claim, FileIdHash> claims_;
  std::unordered_multimap<std::string, Claim> opening_;
};

}  // namespace skarvel
