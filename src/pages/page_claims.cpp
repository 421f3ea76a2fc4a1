/*
 * Keeps, under one mutex, which run claims each page, which run read each page as an input in the
 * current build, which page names are being opened, and which runs are running or waiting on
 * another. A writer calls claim() and opening()/done_opening() around creating a page, and
 * release() once it is done; a reader calls take_input(), which blocks while another running run
 * holds the page and returns that run's script instead of waiting when waiting would close a
 * cycle. run_ended() wakes waiting readers.
 */
#include "pages/page_claims.h"

#include <chrono>

namespace skarvel {

// An input read by another run in this build refuses the page first (second field true); a claim
// already held by the same run succeeds again.
PageClaims::Refusal PageClaims::claim(const FileId& id, std::size_t run, std::string_view script) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto [first, last] = read_.equal_range(id);
  for (auto at = first; at != last; ++at) {
    if (at->second.run != run) return {at->second.script, true};
  }
  const auto [at, added] = claims_.try_emplace(id, Claim{run, std::string(script)});
  if (!added && at->second.run != run) return {at->second.script, false};
  return {};
}

void PageClaims::opening(const std::string& name, std::size_t run, std::string_view script) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A multimap, so two runs opening the same name are both recorded; done_opening() removes only
  // the calling run's entry.
  opening_.insert({name, Claim{run, std::string(script)}});
}

void PageClaims::done_opening(const std::string& name, std::size_t run) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto [first, last] = opening_.equal_range(name);
  for (auto at = first; at != last; ++at) {
    if (at->second.run == run) {
      opening_.erase(at);
      return;
    }
  }
}

void PageClaims::release(std::size_t run) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(claims_, [run](const auto& claim) { return claim.second.run == run; });
}

std::string PageClaims::holder(const FileId& id, std::size_t run) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return holder_locked(id, run);
}

// A page opening by name counts as held too, for a page that has no id yet.
std::string PageClaims::holder_of_locked(const FileId& id, const std::string& name,
                                         std::size_t run) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (std::string other = holder_locked(id, run); !other.empty()) return other;
  const auto [first, last] = opening_.equal_range(name);
  for (auto at = first; at != last; ++at) {
    if (at->second.run != run) return at->second.script;
  }
  return {};
}

// Needs mutex_ to be held by the caller; only another run's claim is returned.
std::string PageClaims::holder_locked(const FileId& id, std::size_t run) const {
  const auto at = claims_.find(id);
  return at != claims_.end() && at->second.run != run ? at->second.script : std::string();
}

void PageClaims::start_build() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Claims outlive a build; only the record of inputs read is cleared.
  read_.clear();
}

void PageClaims::add_script(const FileId& id, std::size_t run, std::string_view script) {
  const std::lock_guard<std::mutex> lock(mutex_);
  read_.insert({id, Claim{run, std::string(script)}});
}

void PageClaims::run_started(std::size_t run) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_.insert(run);
}

void PageClaims::run_ended(std::size_t run) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(run);
    waiting_.erase(run);
  }
  // Notified after the lock is dropped, so woken readers can take it at once.
  ended_.notify_all();
}

std::string PageClaims::reader(const FileId& id, std::size_t run) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto [first, last] = read_.equal_range(id);
  for (auto at = first; at != last; ++at) {
    if (at->second.run != run) return at->second.script;
  }
  return {};
}

bool PageClaims::waits_for(std::size_t from, std::size_t to) const {
  // Each run waits for one other at most, so the chain is a path; a cycle without `to` ends
  // when it comes back round.
  std::size_t at = from;
  // Example: run 1 waits for run 2, and run 2 asks for a page run 1 holds; waits_for(1, 2) steps
  // from 1 to 2 and returns true.
  for (std::size_t steps = 0; steps <= waiting_.size(); ++steps) {
    if (at == to) return true;
    const auto next = waiting_.find(at);
    if (next == waiting_.end()) return false;
    at = next->second;
  }
  return false;
}

std::string PageClaims::take_input(const FileId& id, std::size_t run, std::string_view script,
                                   const std::atomic<int>* stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool told = false;
  // Said on every way out, outside the lock.
  auto untell = [&] {
    if (!told) return;
    lock.unlock();
    on_wait(false);
    lock.lock();
  };
  for (;;) {
    const auto claim = claims_.find(id);
    const bool written_now = claim != claims_.end() && claim->second.run != run &&
                             running_.count(claim->second.run) != 0;
    if (!written_now) break;
    const std::size_t writer = claim->second.run;
    // The writer already waits on this run, so waiting here would never end: the writer's script
    // is returned as the refusal.
    if (waits_for(writer, run)) {
      waiting_.erase(run);
      std::string other = claim->second.script;
      untell();
      return other;
    }
    waiting_[run] = writer;
    // After a stop the loop is left and the page is recorded as read, as when no one writes it.
    if (stop != nullptr && stop->load() != 0) break;
    if (!told && on_wait) {
      told = true;
      lock.unlock();
      on_wait(true);
      lock.lock();
      // The state may have changed while the lock was dropped, so it is checked again before any
      // wait.
      continue;
    }
    // A stop signal sets a flag and wakes no one: it is looked at now and then.
    ended_.wait_for(lock, std::chrono::milliseconds(20));
  }
  waiting_.erase(run);
  read_.insert({id, Claim{run, std::string(script)}});
  untell();
  return {};
}

}  // namespace skarvel
