#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "io/file_system.h"

namespace skarvel {

// What the runs of one session read and write, by identity: a file that one run writes is no
// other run's page, also once that run has closed it, whichever order the runs go in; a file
// that a run of a build reads is no page of another run of that build; and a run reads another's
// page only once that run has ended.
class PageClaims {
 public:
  // What claim() found.
  struct Refusal {
    std::string script;  // of the other run; empty when the file is this run's
    bool read = false;   // the other run reads the file (else it writes it)
  };

  // Claims the file `id` for the run `run`, whose script is `script`, unless another run has
  // it, or reads it in this build.
  Refusal claim(const FileId& id, std::size_t run, std::string_view script);
  // Says that the run `run` (of `script`) is about to lock the file `name` and claim it, so that
  // a run that finds it locked in between can name it; until done_opening().
  void opening(const std::string& name, std::size_t run, std::string_view script);
  void done_opening(const std::string& name, std::size_t run);
  // Gives up every file of the run `run`, which is built again and claims them anew.
  void release(std::size_t run);
  // The script of another run that has the file `id`, or nothing.
  std::string holder(const FileId& id, std::size_t run) const;
  // holder() for the file `id` found locked when opened as `name`: also a run that is opening it
  // by that name and has not claimed it yet. Nothing means another process.
  std::string holder_of_locked(const FileId& id, const std::string& name, std::size_t run) const;

  // A new build: the files read are forgotten; `scripts` holds each run's script file (by
  // identity, where it has one) and the script's name, read from the start.
  void start_build();
  void add_script(const FileId& id, std::size_t run, std::string_view script);
  void run_started(std::size_t run);
  void run_ended(std::size_t run);
  // The script of another run of this build that reads the file `id`, or nothing.
  std::string reader(const FileId& id, std::size_t run) const;
  // The run `run` (of `script`) is to read the file `id`: once no running run of the build has
  // it as its page (waiting for that run to end), the file is noted as read by `run`. Returns
  // the script of the run that was waited for when waiting would never end (it waits, through
  // others perhaps, for `run`), or nothing; a non-zero `stop` ends a wait at once.
  std::string take_input(const FileId& id, std::size_t run, std::string_view script,
                         const std::atomic<int>* stop);
  // Told with true before a run waits in take_input(), and with false after: whatever else makes
  // runs wait for each other (their output's order) must then let the others go on.
  std::function<void(bool waiting)> on_wait;

 private:
  struct Claim {
    std::size_t run;
    std::string script;
  };
  std::string holder_locked(const FileId& id, std::size_t run) const;
  // Whether the run `from` waits, through others perhaps, for the run `to`.
  bool waits_for(std::size_t from, std::size_t to) const;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::unordered_map<FileId, Claim, FileIdHash> claims_;
  std::unordered_multimap<std::string, Claim> opening_;
  std::unordered_multimap<FileId, Claim, FileIdHash> read_;  // in this build
  std::set<std::size_t> running_;
  std::unordered_map<std::size_t, std::size_t> waiting_;  // run -> the run it waits for
};

}  // namespace skarvel
