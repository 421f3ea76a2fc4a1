#pragma once

#include <cstdint>
#include <string>

namespace skarvel {

// One error or warning of a build, as its FILE:LINE: line gives it.
struct Finding {
  std::string file;
  std::uint64_t line = 0;
  bool warning = false;
  std::string text;
};

}  // namespace skarvel
