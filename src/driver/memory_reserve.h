#pragma once

#include <cstdlib>
#include <new>

// For the programs' main functions only. A program that runs out of memory must still get the
// memory to throw bad_alloc and report it: the C++ runtime allocates the exception itself, and
// ends the process when it cannot. So a block is put aside at the start and given back at the
// first failed allocation, which then throws.
namespace skarvel::memory_reserve {

inline void*& block() {
  static void* reserved = nullptr;
  return reserved;
}

inline void give_back_and_throw() {
  std::free(block());
  block() = nullptr;
  throw std::bad_alloc();
}

// Puts the block aside; false when even that much memory cannot be had.
inline bool put_aside() {
  block() = std::malloc(64 * 1024);
  if (block() == nullptr) return false;
  std::set_new_handler(give_back_and_throw);
  return true;
}

}  // namespace skarvel::memory_reserve
