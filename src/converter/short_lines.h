#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skarvel {

// Lines shorter than this take a path with no branch that depends on their length, since
// the processor guesses such branches wrong on nearly every line: the line end is looked for
// among the next short_line bytes at once, and the line is copied as one block of that size.
// Both read short_line bytes from where they start, past the line, so the buffer they read must
// have that much room; the bytes stored past the line are for what follows to overwrite.
inline constexpr std::size_t short_line = 128;

#if defined(__SSE2__)
// One bit per byte of the 64 at `p` that is an LF.
inline std::uint64_t lf_bits(const char* p) {
  const __m128i want = _mm_set1_epi8('\n');
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
    bits |= std::uint64_t{hits} << (16 * i);
  }
  return bits;
}

// Where the first LF lies among the short_line bytes at `p`; short_line when there is none.
inline std::size_t first_lf(const char* p) {
  const std::uint64_t low = lf_bits(p);
  const auto in_low = static_cast<unsigned>(std::countr_zero(low));
  const auto in_high = static_cast<unsigned>(std::countr_zero(lf_bits(p + 64)));
  return in_low + (in_high & (0U - static_cast<unsigned>(low == 0)));
}

inline void copy_short_line(char* to, const char* from) {
  for (std::size_t i = 0; i < short_line; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
}
#else
inline std::size_t first_lf(const char* p) {
  const void* found = std::memchr(p, '\n', short_line);
  return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - p)
                          : short_line;
}

inline void copy_short_line(char* to, const char* from) {
  std::memcpy(to, from, short_line);
}
#endif

}  // namespace skarvel
