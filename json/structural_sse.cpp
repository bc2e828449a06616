// The SSE4.2 kernel (SSSE3's byte shuffles for the table look-ups): a block
// is four vectors of 16 bytes. Every function that uses the instructions is
// compiled for them alone, so the rest of the build stays baseline x86-64.
#include "json/structural_kernels.h"

#ifdef VESPATIL_X86_KERNELS

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "json/structural_byte_class.h"
#include "json/utf8_rule.h"

#define VESPATIL_SSE __attribute__((target("sse4.2")))

namespace vespatil::json::structural {
namespace {

VESPATIL_SSE inline __m128i table(const std::uint8_t (&entries)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
}

VESPATIL_SSE inline __m128i high_nibbles(__m128i bytes) {
  return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
}

VESPATIL_SSE inline __m128i low_nibbles(__m128i bytes) {
  return _mm_and_si128(bytes, _mm_set1_epi8(0x0F));
}

VESPATIL_SSE inline std::uint64_t bits_of(__m128i a, __m128i b, __m128i c, __m128i d) {
  auto bits = [](int mask) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(mask)); };
  return bits(_mm_movemask_epi8(a)) | (bits(_mm_movemask_epi8(b)) << 16) |
         (bits(_mm_movemask_epi8(c)) << 32) | (bits(_mm_movemask_epi8(d)) << 48);
}

struct Block {
  __m128i part[4];
};

VESPATIL_SSE inline Block load_block(const char* text) {
  Block block;
  for (int i = 0; i < 4; ++i) {
    block.part[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * i));
  }
  return block;
}

// Non-zero bytes where `bytes`, read after `previous`, break the UTF-8 rule.
VESPATIL_SSE inline __m128i utf8_errors(__m128i bytes, __m128i previous) {
  __m128i before_1 = _mm_alignr_epi8(bytes, previous, 15);
  __m128i pair = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(table(utf8_rule::byte_1_high.entry), high_nibbles(before_1)),
                    _mm_shuffle_epi8(table(utf8_rule::byte_1_low.entry), low_nibbles(before_1))),
      _mm_shuffle_epi8(table(utf8_rule::byte_2_high.entry), high_nibbles(bytes)));
  __m128i before_2 = _mm_alignr_epi8(bytes, previous, 14);
  __m128i before_3 = _mm_alignr_epi8(bytes, previous, 13);
  // The high bit is set exactly after a lead of three (four) bytes.
  __m128i third = _mm_subs_epu8(before_2, _mm_set1_epi8(utf8_rule::first_lead_of_3 - 0x80));
  __m128i fourth = _mm_subs_epu8(before_3, _mm_set1_epi8(utf8_rule::first_lead_of_4 - 0x80));
  __m128i must_continue =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, pair);
}

// Non-zero when `bytes` end inside a sequence that needs bytes after them.
VESPATIL_SSE inline __m128i ends_inside_sequence(__m128i bytes) {
  const __m128i last_allowed =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                    static_cast<char>(utf8_rule::first_lead_of_4 - 1),
                    static_cast<char>(utf8_rule::first_lead_of_3 - 1), static_cast<char>(0xC0 - 1));
  return _mm_subs_epu8(bytes, last_allowed);
}

VESPATIL_SSE inline bool is_ascii(const Block& block) {
  __m128i any = _mm_or_si128(_mm_or_si128(block.part[0], block.part[1]),
                             _mm_or_si128(block.part[2], block.part[3]));
  return _mm_movemask_epi8(any) == 0;
}

// The UTF-8 errors of a block that holds bytes from 0x80 on, read after
// `previous`: out of line, so that the loop over ASCII blocks keeps its
// constants in registers.
[[gnu::noinline]] VESPATIL_SSE __m128i non_ascii_errors(const Block& block, __m128i previous) {
  return _mm_or_si128(
      _mm_or_si128(utf8_errors(block.part[0], previous), utf8_errors(block.part[1], block.part[0])),
      _mm_or_si128(utf8_errors(block.part[2], block.part[1]),
                   utf8_errors(block.part[3], block.part[2])));
}

// The UTF-8 errors of a block read after `previous`, which becomes its last vector.
VESPATIL_SSE inline __m128i block_utf8_errors(const Block& block, __m128i& previous) {
  // An ASCII block can only show a sequence left open before it.
  __m128i errors =
      is_ascii(block) ? ends_inside_sequence(previous) : non_ascii_errors(block, previous);
  previous = block.part[3];
  return errors;
}

// The constants of the stop classes, made once per call.
struct StopClasses {
  __m128i quote, backslash, last_control, blank_table;
};

VESPATIL_SSE inline StopClasses stop_classes() {
  return {_mm_set1_epi8('"'), _mm_set1_epi8('\\'), _mm_set1_epi8(0x1F),
          table(byte_class::blank_by_low_nibble.entry)};
}

// The string stops and blanks of a block alone.
VESPATIL_SSE inline void classify_stops(const Block& block, const StopClasses& classes,
                                        std::uint64_t& string_stop, std::uint64_t& blank) {
  __m128i stops[4], blanks[4];
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = block.part[i];
    // The unsigned maximum with 0x1F stays 0x1F exactly for 0x00 to 0x1F.
    __m128i control =
        _mm_cmpeq_epi8(_mm_max_epu8(bytes, classes.last_control), classes.last_control);
    stops[i] = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, classes.quote),
                                         _mm_cmpeq_epi8(bytes, classes.backslash)),
                            control);
    // The look-up gives zero for bytes from 0x80 on, which are no blanks.
    blanks[i] = _mm_cmpeq_epi8(_mm_shuffle_epi8(classes.blank_table, bytes), bytes);
  }
  string_stop = bits_of(stops[0], stops[1], stops[2], stops[3]);
  blank = bits_of(blanks[0], blanks[1], blanks[2], blanks[3]);
}

VESPATIL_SSE void scan_stops(const char* text, std::size_t blocks, StopWindow& masks,
                             std::size_t at, Carry& carry) noexcept {
  const StopClasses classes = stop_classes();
  __m128i previous = _mm_setr_epi32(0, 0, 0, static_cast<int>(carry.last_bytes));
  __m128i errors = _mm_setzero_si128();
  for (std::size_t index = 0; index < blocks; ++index) {
    Block block = load_block(text + index * block_size);
    std::uint64_t blank;
    classify_stops(block, classes, masks.string_stop[at + index], blank);
    masks.non_blank[at + index] = ~blank;
    errors = _mm_or_si128(errors, block_utf8_errors(block, previous));
  }
  carry.last_bytes = static_cast<std::uint32_t>(_mm_extract_epi32(previous, 3));
  if (!_mm_testz_si128(errors, errors)) carry.utf8_error = true;
}

VESPATIL_SSE bool is_valid_utf8(const char* text, std::size_t size) noexcept {
  const char* end = text + size;
  __m128i previous = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  for (; end - text >= 64; text += 64) {
    errors = _mm_or_si128(errors, block_utf8_errors(load_block(text), previous));
  }
  // The last bytes, padded with zeros: a sequence cut off by the end of the
  // text meets a zero where a continuation must stand.
  alignas(16) char last[64] = {};
  std::memcpy(last, text, static_cast<std::size_t>(end - text));
  errors = _mm_or_si128(errors, block_utf8_errors(load_block(last), previous));
  return _mm_testz_si128(errors, errors) != 0;
}

// SSE2's loads and stores, which every x86-64 runs.
struct SseLanes {
  static __m128i load(const char* from) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  }
  static void store(char* to, __m128i bytes) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
  }
};

void copy(char* to, const char* from, std::size_t size) noexcept {
  copy_by_16_byte_vectors<SseLanes>(to, from, size);
}

}  // namespace

const Kernel sse_kernel{"sse", &scan_stops, &is_valid_utf8, &copy};

}  // namespace vespatil::json::structural

#endif
