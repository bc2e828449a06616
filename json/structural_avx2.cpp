// The AVX2 kernel: a block is two vectors of 32 bytes; the string parity
// is one carry-less multiplication. Every function that uses the
// instructions is compiled for them alone, so the rest of the build stays
// baseline x86-64.
#include "json/structural_kernels.h"

#ifdef VESPATIL_X86_KERNELS

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "json/structural_bits.h"
#include "json/utf8_rule.h"

#define VESPATIL_AVX2 __attribute__((target("avx2,pclmul")))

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

VESPATIL_AVX2 inline RawBits classify(const Block& block) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i last_control = _mm256_set1_epi8(0x1F);
  const __m256i blank_table = table(byte_class::blank_by_low_nibble.entry);
  const __m256i structural_table = table(byte_class::structural_by_low_nibble.entry);
  const __m256i fold = _mm256_set1_epi8(byte_class::structural_fold);
  __m256i is_quote[2], is_backslash[2], is_control[2], is_blank[2], is_structural[2];
  for (int i = 0; i < 2; ++i) {
    __m256i bytes = block.part[i];
    is_quote[i] = _mm256_cmpeq_epi8(bytes, quote);
    is_backslash[i] = _mm256_cmpeq_epi8(bytes, backslash);
    // The unsigned maximum with 0x1F stays 0x1F exactly for 0x00 to 0x1F.
    is_control[i] = _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, last_control), last_control);
    // The look-up gives zero for bytes from 0x80 on, which no class holds.
    is_blank[i] = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(blank_table, bytes), bytes);
    __m256i folded = _mm256_or_si256(bytes, fold);
    is_structural[i] = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(structural_table, folded), folded);
  }
  RawBits raw;
  raw.quote = bits_of(is_quote[0], is_quote[1]);
  raw.backslash = bits_of(is_backslash[0], is_backslash[1]);
  raw.control = bits_of(is_control[0], is_control[1]);
  raw.blank = bits_of(is_blank[0], is_blank[1]);
  raw.structural = bits_of(is_structural[0], is_structural[1]) & ~raw.control;
  return raw;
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

// The UTF-8 errors of a block read after `previous`, which becomes its last vector.
VESPATIL_AVX2 inline __m256i block_utf8_errors(const Block& block, __m256i& previous) {
  __m256i errors;
  if (_mm256_movemask_epi8(_mm256_or_si256(block.part[0], block.part[1])) == 0) {
    // ASCII: only a sequence left open before the block is wrong.
    errors = ends_inside_sequence(previous);
  } else {
    errors = _mm256_or_si256(utf8_errors(block.part[0], previous),
                             utf8_errors(block.part[1], block.part[0]));
  }
  previous = block.part[1];
  return errors;
}

// prefix_parity in one carry-less multiplication by all ones, which sums
// every lower bit into each.
VESPATIL_AVX2 inline std::uint64_t carryless_parity(std::uint64_t bits) {
  __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)),
                                         _mm_set1_epi8(static_cast<char>(0xFF)), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// The string stops and blanks of a block alone.
VESPATIL_AVX2 inline void classify_stops(const Block& block, std::uint64_t& string_stop,
                                         std::uint64_t& blank) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i last_control = _mm256_set1_epi8(0x1F);
  const __m256i blank_table = table(byte_class::blank_by_low_nibble.entry);
  __m256i stops[2], blanks[2];
  for (int i = 0; i < 2; ++i) {
    __m256i bytes = block.part[i];
    __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, last_control), last_control);
    stops[i] = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, quote), _mm256_cmpeq_epi8(bytes, backslash)),
        control);
    blanks[i] = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(blank_table, bytes), bytes);
  }
  string_stop = bits_of(stops[0], stops[1]);
  blank = bits_of(blanks[0], blanks[1]);
}

// The UTF-8 check of `blocks` blocks at `text` after what `carry` tells.
VESPATIL_AVX2 inline void check_utf8(const char* text, std::size_t blocks, Carry& carry) {
  __m256i previous = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(carry.last_bytes));
  __m256i errors = _mm256_setzero_si256();
  for (std::size_t index = 0; index < blocks; ++index) {
    errors =
        _mm256_or_si256(errors, block_utf8_errors(load_block(text + index * block_size), previous));
  }
  carry.last_bytes = static_cast<std::uint32_t>(_mm256_extract_epi32(previous, 7));
  if (!_mm256_testz_si256(errors, errors)) carry.utf8_error = true;
}

VESPATIL_AVX2 void scan_stops(const char* text, std::size_t blocks, StopWindow& masks,
                              Carry& carry) noexcept {
  for (std::size_t index = 0; index < blocks; ++index) {
    classify_stops(load_block(text + index * block_size), masks.string_stop[index],
                   masks.blank[index]);
  }
  // In a loop of its own, which keeps its tables in registers.
  check_utf8(text, blocks, carry);
}

VESPATIL_AVX2 void scan(const char* text, std::size_t blocks, MaskWindow& masks,
                        Carry& carry) noexcept {
  Carry state = carry;
  for (std::size_t index = 0; index < blocks; ++index) {
    RawBits raw = classify(load_block(text + index * block_size));
    std::uint64_t quote = string_quotes(raw, state);
    store_block(raw, quote, carryless_parity(quote), state, masks, index);
  }
  check_utf8(text, blocks, state);
  carry = state;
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

}  // namespace

const Kernel avx2_kernel{"avx2", &scan, &scan_stops, &is_valid_utf8};

}  // namespace vespatil::json::structural

#endif
