#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// For the programs' main functions only. A program that runs out of memory must still get the
// memory to throw bad_alloc and report it: the C++ runtime allocates the exception itself, and
// ends the process when it cannot. So a block is put aside at the start and given back at the
// first failed allocation, which then throws.
namespace skarvel::memory_reserve {

inline std::atomic<void*>& block() {
  static std::atomic<void*> reserved{nullptr};
  return reserved;
}

inline void give_back_and_throw() {
  // Taken by one thread only: two that run out at once must not both free it.
  std::free(block().exchange(nullptr));
  throw std::bad_alloc();
}

// Puts the block aside; false when even that much memory cannot be had.
inline bool put_aside() {
  void* reserved = std::malloc(64 * 1024);
  if (reserved == nullptr) return false;
  std::free(block().exchange(reserved));
  std::set_new_handler(give_back_and_throw);
  return true;
}

}  // namespace skarvel::memory_reserve
