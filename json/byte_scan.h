// The skip over ASCII of the UTF-8 check by sequence: it runs over every
// input byte, so it works on 16-byte SSE2 blocks where available and on
// 8-byte words otherwise, and finishes the last few bytes one at a time.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vespatil::json::byte_scan {

inline constexpr std::uint64_t every_byte_80 = 0x8080808080808080ull;

inline std::uint64_t load_word(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The first byte at or after `p` that is 0x80 or above, or `end`.
inline const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) noexcept {
#ifdef __SSE2__
  while (end - p >= 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    p += 64;
  }
  while (end - p >= 16) {
    int high_bits = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (high_bits != 0) return p + __builtin_ctz(static_cast<unsigned>(high_bits));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    if ((load_word(p) & every_byte_80) != 0) break;
    p += 8;
  }
  while (p != end && *p < 0x80) ++p;
  return p;
}

}  // namespace vespatil::json::byte_scan
