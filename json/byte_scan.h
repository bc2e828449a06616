// Scans that look at many bytes at once: they run over every input byte, so
// they work on 16-byte SSE2 blocks where available and on 8-byte words
// otherwise, and finish the last few bytes one at a time.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vespatil::json::byte_scan {

inline constexpr std::uint64_t every_byte_01 = 0x0101010101010101ull;
inline constexpr std::uint64_t every_byte_80 = 0x8080808080808080ull;

inline std::uint64_t load_word(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Non-zero when some byte of `word` is below `limit` (limit at most 0x80).
inline std::uint64_t has_byte_below(std::uint64_t word, unsigned limit) noexcept {
  return (word - every_byte_01 * limit) & ~word & every_byte_80;
}

inline std::uint64_t has_byte_equal(std::uint64_t word, unsigned char byte) noexcept {
  return has_byte_below(word ^ (every_byte_01 * byte), 1);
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

// The first byte at or after `p` that a string cannot hold as it is (a
// quotation mark, a backslash or a control character below 0x20), or `end`.
inline const char* find_string_special(const char* text, const char* text_end) noexcept {
  auto* p = reinterpret_cast<const unsigned char*>(text);
  auto* end = reinterpret_cast<const unsigned char*>(text_end);
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned saturating subtraction leaves zero exactly for bytes up to 0x1F.
    __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(block, last_control), _mm_setzero_si128());
    __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    int found = _mm_movemask_epi8(special);
    if (found != 0)
      return reinterpret_cast<const char*>(p + __builtin_ctz(static_cast<unsigned>(found)));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word = load_word(p);
    if ((has_byte_equal(word, '"') | has_byte_equal(word, '\\') | has_byte_below(word, 0x20)) !=
        0) {
      break;
    }
    p += 8;
  }
  while (p != end && *p != '"' && *p != '\\' && *p >= 0x20) ++p;
  return reinterpret_cast<const char*>(p);
}

}  // namespace vespatil::json::byte_scan
