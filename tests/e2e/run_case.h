// Runs one case in a fresh folder and compares what the run left with what the case expects.
#pragma once

#include <string>

#include "case_file.h"

namespace e2e {

// How the binary is run: see --windows and --emulator in e2e_runner.cpp.
struct Platform {
  bool windows = false;
  std::string emulator;
};

// Why the case cannot run on Windows, or nothing when it can.
std::string posix_only(const Case& c);

// Whether the run of `binary` did what the case expects; each difference is printed.
bool run_case(const std::string& binary, const Platform& platform, const Case& c,
              const Where& where);

}  // namespace e2e
