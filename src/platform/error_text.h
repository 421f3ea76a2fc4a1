#pragma once

#include <string>

namespace skarvel {

// The system's description of an error number.
std::string error_text(int error_number);

}  // namespace skarvel
