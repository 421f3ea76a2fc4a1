#pragma once

#include <string>

namespace skarvel {

// The description of an error number, in the same words on every system: the GNU C library's
// for the errors a run can report, the system's own for any other.
std::string error_text(int error_number);

}  // namespace skarvel
