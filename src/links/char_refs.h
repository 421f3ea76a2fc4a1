#pragma once

#include <cstddef>
#include <string_view>

namespace skarvel {

// The longest named character reference, "CounterClockwiseContourIntegral;".
inline constexpr std::size_t max_char_ref_name = 32;

// The length of the longest named character reference (its name as written after '&', with its
// ';' where it has one) that `text` begins with, and in `value` the UTF-8 bytes it stands for;
// 0 when none does.
std::size_t longest_char_ref(std::string_view text, std::string_view& value);

}  // namespace skarvel
