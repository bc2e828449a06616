// Byte-level helpers for reading JSON text: whitespace, runs of decimal
// digits eight at a time, and the digits of a \u escape.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Readers of text compare keys as well; the key order has its own header.
#include "json/key_order.h"

namespace vespatil::json {

// Space, tab, line feed and carriage return; one comparison for the bytes
// above the space, which is nearly every byte where whitespace may stand.
inline bool is_json_whitespace(char byte) noexcept {
  constexpr std::uint64_t whitespace_bits = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                            (std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\r');
  auto value = static_cast<unsigned char>(byte);
  return value <= ' ' && ((whitespace_bits >> value) & 1) != 0;
}

// Runs of decimal digits in words of eight bytes of text, the first byte in
// the lowest: each byte minus '0', so a digit is its value.
namespace digit_words {

inline constexpr std::uint64_t every_byte(std::uint8_t byte) noexcept {
  return 0x0101010101010101ull * byte;
}

// The eight bytes at `text` less '0' each.
inline std::uint64_t load(const char* text) noexcept {
  std::uint64_t word;
  std::memcpy(&word, text, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word - every_byte('0');
}

// How many digits the word starts with (0 to 8). A byte below '0' borrows
// from the bytes after it, and one that is no digit can carry into the
// byte after it, but never before the first byte that is no digit.
inline unsigned leading_digits(std::uint64_t word) noexcept {
  std::uint64_t not_digit = (word | (word + every_byte(0x80 - 10))) & every_byte(0x80);
  return not_digit == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(not_digit)) / 8;
}

// The value of the first `count` digits of the word (1 to 8): moved to its
// top, below which zero bytes read as leading zeros, then summed in pairs,
// quads and halves.
inline std::uint64_t value(std::uint64_t word, unsigned count) noexcept {
  word <<= 8 * (8 - count);
  word = (word * (10 * 0x100 + 1)) >> 8 & 0x00FF00FF00FF00FFull;
  word = (word * (100 * 0x10000 + 1)) >> 16 & 0x0000FFFF0000FFFFull;
  return (word * (10000 * 0x100000000ull + 1)) >> 32;
}

}  // namespace digit_words

inline int hex_digit_value(char byte) noexcept {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// The code unit of four hexadecimal digits, or -1 when one is not a digit.
inline std::int32_t hex_code_unit(const char* digits) noexcept {
  int a = hex_digit_value(digits[0]);
  int b = hex_digit_value(digits[1]);
  int c = hex_digit_value(digits[2]);
  int d = hex_digit_value(digits[3]);
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

}  // namespace vespatil::json
