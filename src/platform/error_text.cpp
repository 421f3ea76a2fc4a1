/*
 * Turns an error number into the text that the C library's strerror gives for it.
 */
#include "platform/error_text.h"

#include <cstring>

namespace skarvel {

std::string error_text(int error_number) {
  return std::strerror(error_number);
}

}  // namespace skarvel
