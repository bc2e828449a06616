// The AVX2 kernel: a block is two vectors of 32 bytes. Every function that
// uses the instructions is compiled for them alone, so the rest of the build
// stays baseline x86-64.
#include "json/structural_kernels.h"

#ifdef VESPATIL_X86_KERNELS

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "json/structural_byte_class.h"
#include "json/utf8_rule.h"

#define VESPATIL_AVX2 __attribute__((target("avx2")))

namespace vespatil::json::structural {
namespace {

// A 16-entry table in both lanes, for look-ups by nibble.
VESPATIL_AVX2 inline __m256i table(const std::uint8_t (&entries)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

VESPATIL_AVX2 inline __m256i high_nibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

VESPATIL_AVX2 inline __m256i low_nibbles(__m256i bytes) {
  return _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
}

VESPATIL_AVX2 inline std::uint64_t bits_of(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32);
}

struct Block {
  __m256i part[2];
};

VESPATIL_AVX2 inline Block load_block(const char* text) {
  return {{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)),
           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32))}};
}

// The 32 bytes that end `shift` bytes before the end of `bytes`, the first
// of them from `previous`.
template <int Shift>
VESPATIL_AVX2 inline __m256i before(__m256i bytes, __m256i previous) {
  // The upper half of `previous` and the lower half of `bytes`.
  __m256i straddle = _mm256_permute2x128_si256(previous, bytes, 0x21);
  return _mm256_alignr_epi8(bytes, straddle, 16 - Shift);
}

// Non-zero bytes where `bytes`, read after `previous`, break the UTF-8 rule.
VESPATIL_AVX2 inline __m256i utf8_errors(__m256i bytes, __m256i previous) {
  __m256i before_1 = before<1>(bytes, previous);
  __m256i pair = _mm256_and_si256(
      _mm256_and_si256(
          _mm256_shuffle_epi8(table(utf8_rule::byte_1_high.entry), high_nibbles(before_1)),
          _mm256_shuffle_epi8(table(utf8_rule::byte_1_low.entry), low_nibbles(before_1))),
      _mm256_shuffle_epi8(table(utf8_rule::byte_2_high.entry), high_nibbles(bytes)));
  // The high bit is set exactly after a lead of three (four) bytes.
  __m256i third = _mm256_subs_epu8(before<2>(bytes, previous),
                                   _mm256_set1_epi8(utf8_rule::first_lead_of_3 - 0x80));
  __m256i fourth = _mm256_subs_epu8(before<3>(bytes, previous),
                                    _mm256_set1_epi8(utf8_rule::first_lead_of_4 - 0x80));
  __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, pair);
}

// Non-zero when `bytes` end inside a sequence that needs bytes after them.
VESPATIL_AVX2 inline __m256i ends_inside_sequence(__m256i bytes) {
  const __m256i last_allowed = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, -1, -1, -1, -1, static_cast<char>(utf8_rule::first_lead_of_4 - 1),
      static_cast<char>(utf8_rule::first_lead_of_3 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(bytes, last_allowed);
}

VESPATIL_AVX2 inline bool is_ascii(const Block& block) {
  return _mm256_movemask_epi8(_mm256_or_si256(block.part[0], block.part[1])) == 0;
}

// The UTF-8 errors of a block that holds bytes from 0x80 on, read after
// `previous`: out of line, so that the loop over ASCII blocks keeps its
// constants in registers.
[[gnu::noinline]] VESPATIL_AVX2 __m256i non_ascii_errors(__m256i low, __m256i high,
                                                         __m256i previous) {
  return _mm256_or_si256(utf8_errors(low, previous), utf8_errors(high, low));
}

// The UTF-8 errors of a block read after `previous`, which becomes its last vector.
VESPATIL_AVX2 inline __m256i block_utf8_errors(const Block& block, __m256i& previous) {
  // An ASCII block can only show a sequence left open before it.
  __m256i errors = is_ascii(block) ? ends_inside_sequence(previous)
                                   : non_ascii_errors(block.part[0], block.part[1], previous);
  previous = block.part[1];
  return errors;
}

// The constants of the stop classes, made once per call.
struct StopClasses {
  __m256i quote, backslash, last_control, blank_table;
};

VESPATIL_AVX2 inline StopClasses stop_classes() {
  return {_mm256_set1_epi8('"'), _mm256_set1_epi8('\\'), _mm256_set1_epi8(0x1F),
          table(byte_class::blank_by_low_nibble.entry)};
}

// The string stops and blanks of a block alone.
VESPATIL_AVX2 inline void classify_stops(const Block& block, const StopClasses& classes,
                                         std::uint64_t& string_stop, std::uint64_t& blank) {
  __m256i stops[2], blanks[2];
  for (int i = 0; i < 2; ++i) {
    __m256i bytes = block.part[i];
    // The unsigned maximum with 0x1F stays 0x1F exactly for 0x00 to 0x1F.
    __m256i control =
        _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, classes.last_control), classes.last_control);
    stops[i] = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, classes.quote),
                                               _mm256_cmpeq_epi8(bytes, classes.backslash)),
                               control);
    // The look-up gives zero for bytes from 0x80 on, which are no blanks.
    blanks[i] = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(classes.blank_table, bytes), bytes);
  }
  string_stop = bits_of(stops[0], stops[1]);
  blank = bits_of(blanks[0], blanks[1]);
}

VESPATIL_AVX2 void scan_stops(const char* text, std::size_t blocks, StopWindow& masks,
                              std::size_t at, Carry& carry) noexcept {
  const StopClasses classes = stop_classes();
  __m256i previous = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(carry.last_bytes));
  __m256i errors = _mm256_setzero_si256();
  for (std::size_t index = 0; index < blocks; ++index) {
    Block block = load_block(text + index * block_size);
    std::uint64_t blank;
    classify_stops(block, classes, masks.string_stop[at + index], blank);
    masks.non_blank[at + index] = ~blank;
    errors = _mm256_or_si256(errors, block_utf8_errors(block, previous));
  }
  carry.last_bytes = static_cast<std::uint32_t>(_mm256_extract_epi32(previous, 7));
  if (!_mm256_testz_si256(errors, errors)) carry.utf8_error = true;
}

VESPATIL_AVX2 bool is_valid_utf8(const char* text, std::size_t size) noexcept {
  const char* end = text + size;
  __m256i previous = _mm256_setzero_si256();
  __m256i errors = _mm256_setzero_si256();
  for (; end - text >= 64; text += 64) {
    errors = _mm256_or_si256(errors, block_utf8_errors(load_block(text), previous));
  }
  // The last bytes, padded with zeros: a sequence cut off by the end of the
  // text meets a zero where a continuation must stand.
  alignas(32) char last[64] = {};
  std::memcpy(last, text, static_cast<std::size_t>(end - text));
  errors = _mm256_or_si256(errors, block_utf8_errors(load_block(last), previous));
  return _mm256_testz_si256(errors, errors) != 0;
}

VESPATIL_AVX2 inline __m256i load_32(const char* from) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

VESPATIL_AVX2 inline void store_32(char* to, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
}

// Every size past 16 bytes ends with a step that ends where the text does,
// over bytes the step before may have copied already.
VESPATIL_AVX2 void copy(char* to, const char* from, std::size_t size) noexcept {
  if (size < 16) {
    copy_under_16(to, from, size);
  } else if (size <= 32) {
    __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16), tail);
  } else if (size <= 64) {
    __m256i head = load_32(from), tail = load_32(from + size - 32);
    store_32(to, head);
    store_32(to + size - 32, tail);
  } else {
    std::size_t steps = (size - 1) / 64;
    for (std::size_t i = 0; i < steps; ++i) {
      __m256i low = load_32(from + i * 64), high = load_32(from + i * 64 + 32);
      store_32(to + i * 64, low);
      store_32(to + i * 64 + 32, high);
    }
    __m256i low = load_32(from + size - 64), high = load_32(from + size - 32);
    store_32(to + size - 64, low);
    store_32(to + size - 32, high);
  }
}

}  // namespace

const Kernel avx2_kernel{"avx2", &scan_stops, &is_valid_utf8, &copy};

}  // namespace vespatil::json::structural

#endif
