#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
    for (const Claim& c : claims_) {
      if (c.id == id) return c.run == run ? std::string() : c.script;
    }
    claims_.push_back({id, run, std::string(script)});
    return {};
  }
  // Held while a run looks for a page's file and creates it, so that no other run creates it in
  // between: the test and the creation are one step to the others.
  std::unique_lock<std::mutex> hold_creation() { return std::unique_lock<std::mutex>(creating_); }
  // The script of another run that has the file `id`, or nothing.
  std::string holder(const FileId& id, std::size_t run) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Claim& c : claims_) {
      if (c.id == id && c.run != run) return c.script;
    }
    return {};
  }

 private:
  struct Claim {
    FileId id;
    std::size_t run;
    std::string script;
  };
  mutable std::mutex mutex_;
  std::mutex creating_;
  std::vector<Claim> claims_;
};

}  // namespace skarvel
