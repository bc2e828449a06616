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

// The code units of two runs of four hexadecimal digits, at `first` and at
// `second`: the first in the low 32 bits, the second above; or -1 when a
// byte is not a digit. The eight bytes are one word, each tested and turned
// into its value in its own lane, since no lane carries into the next.
inline std::int64_t hex_code_units(const char* first, const char* second) noexcept {
  std::uint32_t halves[2];
  std::memcpy(&halves[0], first, 4);
  std::memcpy(&halves[1], second, 4);
  std::uint64_t word;
  std::memcpy(&word, halves, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  constexpr std::uint64_t high = 0x8080808080808080ull;
  auto lanes = [](std::uint8_t byte) { return 0x0101010101010101ull * byte; };
  // For bytes below 0x80, adding 0x80 - b sets a lane's top bit exactly when
  // the byte is at least b.
  std::uint64_t lower = word | lanes(0x20);  // 'A'-'F' as 'a'-'f'; no other byte lands there
  std::uint64_t digit = (word + lanes(0x80 - '0')) & ~(word + lanes(0x80 - '9' - 1));
  std::uint64_t letter = (lower + lanes(0x80 - 'a')) & ~(lower + lanes(0x80 - 'f' - 1));
  if (((digit | letter) & high) != high || (word & high) != 0) return -1;
  // A digit's low four bits are its value; a letter's are its value less 9.
  std::uint64_t values = (word & lanes(0x0F)) + ((letter & high) >> 7) * 9;
  // Byte pairs, then pairs of pairs: each run's first byte is its highest digit.
  std::uint64_t pairs =
      ((values & 0x00FF00FF00FF00FFull) << 4) | ((values >> 8) & 0x00FF00FF00FF00FFull);
  std::uint64_t units =
      ((pairs & 0x000000FF000000FFull) << 8) | ((pairs >> 16) & 0x000000FF000000FFull);
  return static_cast<std::int64_t>(units);
}

// The code unit of four hexadecimal digits, or -1 when one is not a digit.
inline std::int32_t hex_code_unit(const char* digits) noexcept {
  std::int64_t units = hex_code_units(digits, "0000");
  return units < 0 ? -1 : static_cast<std::int32_t>(units & 0xFFFF);
}

}  // namespace vespatil::json
