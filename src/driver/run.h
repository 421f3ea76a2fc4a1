#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace skarvel {

// The words of the command line: the arguments split at every byte of 0x20 or below.
std::vector<std::string> command_words(int argc, const char* const* argv);

// One whole run of the program over `words`; returns the exit status (0, 10, or the error
// number of a failed file operation).
int run(const std::vector<std::string>& words, FileSystem& fs, ByteSink& console_out,
        bool use_color);

}  // namespace skarvel
