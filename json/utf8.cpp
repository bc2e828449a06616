#include "json/utf8.h"

#include <cstdint>
#include <cstring>

#include "json/byte_scan.h"

#if defined(__x86_64__) || defined(__i386__)
// The block check below uses SSSE3 in functions built for it, chosen at run
// time: the baseline of the target does not include it.
#define VESPATIL_UTF8_BLOCK_CHECK 1
#include <tmmintrin.h>
#endif

namespace vespatil::json {
namespace {

// What one multi-byte sequence at a lead byte of 0x80 or above turned out to be.
struct SequenceCheck {
  unsigned length;        // bytes of the well-formed sequence; 0 when it is not one
  unsigned valid_prefix;  // when not: bytes that begin a sequence validly (at least 1)
  bool truncated;         // when not: the text ends before a fault shows
};

bool is_continuation(unsigned char byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

inline SequenceCheck check_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  unsigned char lead = *p;
  unsigned length;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead < 0xC2) {
    return {0, 1, false};  // a continuation byte, or an overlong two-byte lead
  } else if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // shorter forms are overlong
    if (lead == 0xED) second_max = 0x9F;  // above are the surrogates
  } else if (lead < 0xF5) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // shorter forms are overlong
    if (lead == 0xF4) second_max = 0x8F;  // above is past U+10FFFF
  } else {
    return {0, 1, false};
  }
  auto available = static_cast<std::size_t>(end - p);
  if (available >= 1 + 1) {
    if (p[1] < second_min || p[1] > second_max) return {0, 1, false};
  } else {
    return {0, 1, true};
  }
  for (unsigned i = 2; i < length; ++i) {
    if (available <= i) return {0, i, true};
    if (!is_continuation(p[i])) return {0, i, false};
  }
  return {length, 0, false};
}

// The sequence-by-sequence check, for machines without the block check.
bool is_valid_utf8_by_sequence(std::string_view bytes) noexcept {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = p + bytes.size();
  while (true) {
    p = byte_scan::skip_ascii(p, end);
    if (p == end) return true;
    // Stay here while non-ASCII text continues; go back to the block scan
    // at the next ASCII byte.
    do {
      // The common sequences first: two bytes, and three bytes whose lead
      // byte puts no limit on the second (not E0, not ED).
      unsigned char lead = *p;
      auto available = static_cast<std::size_t>(end - p);
      if (lead >= 0xC2 && lead <= 0xDF && available >= 2 && is_continuation(p[1])) {
        p += 2;
        continue;
      }
      if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && available >= 3 && is_continuation(p[1]) &&
          is_continuation(p[2])) {
        p += 3;
        continue;
      }
      unsigned length = check_sequence(p, end).length;
      if (length == 0) return false;
      p += length;
    } while (p != end && *p >= 0x80);
  }
}

#ifdef VESPATIL_UTF8_BLOCK_CHECK

// The block check: 16 bytes at a time, each byte judged with the three bytes
// before it through three 16-entry tables (by the high nibble of the byte
// before, its low nibble, and the high nibble of the byte itself), plus a
// test that the third and fourth bytes of long sequences are continuation
// bytes. It needs SSSE3 for the table look-ups, so it is chosen at run time.
namespace utf8_blocks {

// What a pair of bytes (the one before, this one) can be wrong with.
constexpr std::uint8_t too_short = 1 << 0;          // a lead byte, then no continuation
constexpr std::uint8_t too_long = 1 << 1;           // ASCII, then a continuation
constexpr std::uint8_t overlong_3 = 1 << 2;         // E0, then 80..9F
constexpr std::uint8_t too_large = 1 << 3;          // F4, then 90..BF; F5..FF, then 90..BF
constexpr std::uint8_t surrogate = 1 << 4;          // ED, then A0..BF
constexpr std::uint8_t overlong_2 = 1 << 5;         // C0 or C1, then a continuation
constexpr std::uint8_t too_large_1000 = 1 << 6;     // F5..FF, then 80..8F
constexpr std::uint8_t overlong_4 = 1 << 6;         // F0, then 80..8F
constexpr std::uint8_t two_continuations = 1 << 7;  // continuation, continuation
constexpr std::uint8_t carry = too_short | too_long | two_continuations;

__attribute__((target("ssse3"))) inline __m128i look_up(__m128i nibbles, __m128i table) {
  return _mm_shuffle_epi8(table, nibbles);
}

__attribute__((target("ssse3"))) inline __m128i high_nibbles(__m128i bytes) {
  return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
}

// Non-zero bytes where `block`, read after `previous`, breaks the rules.
__attribute__((target("ssse3"))) inline __m128i block_errors(__m128i block, __m128i previous) {
  const __m128i byte_1_high_table =
      _mm_setr_epi8(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
                    two_continuations, two_continuations, two_continuations, two_continuations,
                    static_cast<char>(too_short | overlong_2), too_short,
                    static_cast<char>(too_short | overlong_3 | surrogate),
                    static_cast<char>(too_short | too_large | too_large_1000 | overlong_4));
  const __m128i byte_1_low_table = _mm_setr_epi8(
      static_cast<char>(carry | overlong_3 | overlong_2 | overlong_4),
      static_cast<char>(carry | overlong_2), static_cast<char>(carry), static_cast<char>(carry),
      static_cast<char>(carry | too_large), static_cast<char>(carry | too_large | too_large_1000),
      static_cast<char>(carry | too_large | too_large_1000),
      static_cast<char>(carry | too_large | too_large_1000),
      static_cast<char>(carry | too_large | too_large_1000),
      static_cast<char>(carry | too_large | too_large_1000),
      static_cast<char>(carry | too_large | too_large_1000),
      static_cast<char>(carry | too_large | too_large_1000),
      static_cast<char>(carry | too_large | too_large_1000),
      static_cast<char>(carry | too_large | too_large_1000 | surrogate),
      static_cast<char>(carry | too_large | too_large_1000),
      static_cast<char>(carry | too_large | too_large_1000));
  const __m128i byte_2_high_table = _mm_setr_epi8(
      too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
      static_cast<char>(too_long | overlong_2 | two_continuations | overlong_3 | too_large_1000 |
                        overlong_4),
      static_cast<char>(too_long | overlong_2 | two_continuations | overlong_3 | too_large),
      static_cast<char>(too_long | overlong_2 | two_continuations | surrogate | too_large),
      static_cast<char>(too_long | overlong_2 | two_continuations | surrogate | too_large),
      too_short, too_short, too_short, too_short);

  __m128i previous_1 = _mm_alignr_epi8(block, previous, 15);
  __m128i special_cases = _mm_and_si128(
      _mm_and_si128(look_up(high_nibbles(previous_1), byte_1_high_table),
                    look_up(_mm_and_si128(previous_1, _mm_set1_epi8(0x0F)), byte_1_low_table)),
      look_up(high_nibbles(block), byte_2_high_table));
  // Two bytes after a lead of three or four bytes, or three after one of
  // four, must be continuations: exactly where the pair tables saw two.
  __m128i previous_2 = _mm_alignr_epi8(block, previous, 14);
  __m128i previous_3 = _mm_alignr_epi8(block, previous, 13);
  __m128i third_byte = _mm_subs_epu8(previous_2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m128i fourth_byte = _mm_subs_epu8(previous_3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m128i must_continue =
      _mm_and_si128(_mm_or_si128(third_byte, fourth_byte), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, special_cases);
}

// Non-zero when the block ends inside a sequence that needs bytes after it.
__attribute__((target("ssse3"))) inline __m128i ends_inside_sequence(__m128i block) {
  const __m128i last_allowed =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm_subs_epu8(block, last_allowed);
}

__attribute__((target("ssse3"))) bool is_valid(std::string_view bytes) noexcept {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = p + bytes.size();
  __m128i previous = _mm_setzero_si128();
  __m128i incomplete = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  auto check = [&](__m128i block) {
    if (_mm_movemask_epi8(block) == 0) {
      // ASCII: only a sequence left open by the block before is wrong.
      errors = _mm_or_si128(errors, incomplete);
      incomplete = _mm_setzero_si128();
    } else {
      errors = _mm_or_si128(errors, block_errors(block, previous));
      incomplete = ends_inside_sequence(block);
    }
    previous = block;
  };
  // Runs of ASCII, the bulk of most texts, 64 bytes at a time.
  for (; end - p >= 64; p += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
      errors = _mm_or_si128(errors, incomplete);
      incomplete = _mm_setzero_si128();
      previous = d;
      continue;
    }
    check(a);
    check(b);
    check(c);
    check(d);
  }
  for (; end - p >= 16; p += 16) {
    check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // The last bytes, padded with zeros: a sequence cut off by the end of the
  // text meets a zero where a continuation must stand.
  if (p != end) {
    alignas(16) unsigned char last[16] = {};
    std::memcpy(last, p, static_cast<std::size_t>(end - p));
    check(_mm_load_si128(reinterpret_cast<const __m128i*>(last)));
  }
  errors = _mm_or_si128(errors, incomplete);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xFFFF;
}

bool has_block_check() noexcept {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}

}  // namespace utf8_blocks
#endif

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
#ifdef VESPATIL_UTF8_BLOCK_CHECK
  // Texts shorter than a block (a language code) are quicker by sequence.
  if (bytes.size() >= 16 && utf8_blocks::has_block_check()) return utf8_blocks::is_valid(bytes);
#endif
  return is_valid_utf8_by_sequence(bytes);
}

std::string utf8_error_text(std::string_view bytes) {
  auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = begin + bytes.size();
  const unsigned char* p = begin;
  while (true) {
    p = byte_scan::skip_ascii(p, end);
    if (p == end) return {};  // well-formed: there is no fault to describe
    SequenceCheck check = check_sequence(p, end);
    if (check.length != 0) {
      p += check.length;
      continue;
    }
    std::string index = std::to_string(p - begin);
    if (check.truncated) return "incomplete utf-8 byte sequence from index " + index;
    return "invalid utf-8 sequence of " + std::to_string(check.valid_prefix) +
           " bytes from index " + index;
  }
}

}  // namespace vespatil::json
