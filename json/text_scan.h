// Byte-level helpers for reading JSON text: whitespace, and the digits of a
// \u escape.
#pragma once

#include <cstdint>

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
