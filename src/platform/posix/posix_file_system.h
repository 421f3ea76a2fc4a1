#pragma once

#include <memory>

#include "platform/file_system.h"

namespace skarvel {

// The real disk. Names go to the system as given, with no path handling.
class PosixFileSystem final : public FileSystem {
 public:
  Opened<ByteSource> open_for_reading(const std::string& name) override;
  Opened<ByteSink> create(const std::string& name) override;
  std::optional<FileId> identity(const std::string& name) override;
};

// Standard output as a sink; closing it is left to the process's end.
std::unique_ptr<ByteSink> standard_output();

// Whether console output gets colour: NO_COLOR (non-empty) forbids it; FORCE_COLOR or
// CLICOLOR_FORCE (non-empty, not "0") ask for it; otherwise only on a terminal.
bool color_wanted();

}  // namespace skarvel
