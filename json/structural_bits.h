// The word arithmetic every kernel of the structural pass shares: once a
// kernel has the raw bits of a block (which bytes are quotes, backslashes,
// controls, blanks, structural characters), the escapes, the strings and the
// masks follow from them here, the same way for every kernel.
#pragma once

#include <cstdint>

#include "json/structural.h"

namespace vespatil::json::structural {

// One bit per byte of a block, as the kernel classified it.
struct RawBits {
  std::uint64_t quote;
  std::uint64_t backslash;
  std::uint64_t control;
  std::uint64_t blank;
  std::uint64_t structural;  // inside strings too
};

// Blanks and structural characters by the low nibble of a byte below 0x80:
// the byte is in the class when the table's entry for its low nibble is the
// byte itself (vector kernels look the entries up 16 or 32 bytes at a time).
// The structural table is looked up with 0x20 set in the byte, which folds
// [ and ] onto { and }; the control bytes that this lets through as well
// (0x0C, 0x1A) are taken out by the control mask.
namespace byte_class {

struct Table {
  std::uint8_t entry[16];
};
inline constexpr Table blank_by_low_nibble = {
    {' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0}};
inline constexpr std::uint8_t structural_fold = 0x20;
inline constexpr Table structural_by_low_nibble = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0}};

inline bool is_blank(unsigned char byte) noexcept {
  return byte < 0x80 && blank_by_low_nibble.entry[byte & 0x0F] == byte;
}

inline bool is_structural(unsigned char byte) noexcept {
  auto folded = static_cast<unsigned char>(byte | structural_fold);
  return byte >= 0x20 && byte < 0x80 && structural_by_low_nibble.entry[folded & 0x0F] == folded;
}

}  // namespace byte_class

inline constexpr std::uint64_t even_bits = 0x5555555555555555ull;

// The bytes escaped by a backslash: those right after a run of backslashes
// of odd length. `carry` (0 or 1) says whether the block's first byte is one
// and becomes the same for the next block's first byte.
inline std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& carry) noexcept {
  std::uint64_t first_escaped = carry;
  // An escaped backslash escapes nothing.
  std::uint64_t escaping = backslash & ~first_escaped;
  std::uint64_t run_starts = escaping & ~(escaping << 1);
  // Adding a run's first bit to the run carries into the byte after it; a
  // run that starts at an even position has odd length when it ends before
  // an odd position, and the other way round.
  std::uint64_t after_even_starts = (escaping + (run_starts & even_bits)) & ~escaping;
  std::uint64_t after_odd_starts;
  // A run from an odd position to the end of the block has odd length: it
  // escapes the next block's first byte.
  bool odd_run_reaches_end =
      __builtin_add_overflow(escaping, run_starts & ~even_bits, &after_odd_starts);
  after_odd_starts &= ~escaping;
  carry = odd_run_reaches_end ? 1 : 0;
  return (after_even_starts & ~even_bits) | (after_odd_starts & even_bits) | first_escaped;
}

// Bit i is the parity of the bits 0..i of `bits`.
inline std::uint64_t prefix_parity(std::uint64_t bits) noexcept {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// The quotation marks of a block that open or close strings.
inline std::uint64_t string_quotes(const RawBits& raw, Carry& carry) noexcept {
  // Most blocks hold no backslash.
  if ((raw.backslash | carry.escaped) == 0) return raw.quote;
  return raw.quote & ~escaped_bytes(raw.backslash, carry.escaped);
}

// Writes the masks of block `index` of `masks`, given its string quotes and
// their prefix parity (prefix_parity, or a kernel's faster equal).
inline void store_block(const RawBits& raw, std::uint64_t quote, std::uint64_t quote_parity,
                        Carry& carry, MaskWindow& masks, std::size_t index) noexcept {
  std::uint64_t in_string = quote_parity ^ carry.in_string;
  carry.in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
  masks.quote[index] = quote;
  masks.in_string[index] = in_string;
  masks.control[index] = raw.control;
  masks.blank[index] = raw.blank;
  masks.structural[index] = raw.structural & ~in_string;
  masks.string_stop[index] = raw.quote | raw.backslash | raw.control;
}

}  // namespace vespatil::json::structural
