// Byte-level helpers shared by the readers of JSON text: the reader proper
// and the quick scan that the display rendering runs over stored forms.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// Ascending unsigned-byte order of keys, a prefix first: negative, zero or
// positive as `a` comes before, equals or follows `b`. Keys are short, so
// eight bytes at a time read as big-endian words decide nearly every
// comparison in one step, without a call to memcmp.
inline int compare_key_bytes(std::string_view a, std::string_view b) noexcept {
  auto* x = reinterpret_cast<const unsigned char*>(a.data());
  auto* y = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t common = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t left;
    std::uint64_t right;
    std::memcpy(&left, x + i, 8);
    std::memcpy(&right, y + i, 8);
    if (left != right) {
      if constexpr (std::endian::native == std::endian::little) {
        left = __builtin_bswap64(left);
        right = __builtin_bswap64(right);
      }
      return left < right ? -1 : 1;
    }
  }
  for (; i < common; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace vespatil::json
