#include "json/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/powers_of_ten.h"

namespace vespatil::json {
namespace {

// The count of decimal digits, without a loop: the bit width gives the
// count or one less (1233 / 4096 is just above log10(2)), and one compare
// tells which. Zero has one digit.
unsigned decimal_length(std::uint64_t value) noexcept {
  std::uint64_t nonzero = value | 1;
  auto estimate = static_cast<unsigned>((std::bit_width(nonzero) * 1233) >> 12);
  return estimate + (nonzero >= integer_powers_of_ten[estimate] ? 1u : 0u);
}

// The eight digits of `value` (below 10^8), leading zeros included, as the
// bytes of a word, the first digit in the lowest byte. Each step splits
// every lane of the word in two at once: four-digit halves in 32-bit lanes,
// pairs in 16-bit lanes, digits in bytes; a division by 100 or 10 within a
// lane is a multiplication and a shift that is exact for the lane's range.
std::uint64_t eight_digits(std::uint32_t value) noexcept {
  std::uint64_t fours = (value / 10000) | (std::uint64_t{value % 10000} << 32);
  std::uint64_t hundreds = ((fours * 10486) >> 20) & 0x0000007F0000007F;
  std::uint64_t pairs = hundreds | ((fours - hundreds * 100) << 16);
  std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000F;
  std::uint64_t digits = tens | ((pairs - tens * 10) << 8);
  return digits + 0x3030303030303030;
}

// Stores the eight bytes of `word`, the lowest first, whatever the machine's
// byte order (compilers make this one store).
void store_bytes(std::uint64_t word, char* out) noexcept {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(word >> (8 * i));
}

// The first `count` (1 to 8) digits of an eight-digit word, moved to its
// lowest bytes: the leading zeros dropped, zero bytes after them.
std::uint64_t last_digits(std::uint64_t digits, unsigned count) noexcept {
  return digits >> (8 * (8 - count));
}

// Writes the digits and returns their end. Stores whole words of eight
// bytes, so it may write up to 8 bytes past the start of the last eight
// digits: `out` needs room for max(8, digits) bytes.
char* write_unsigned_digits(std::uint64_t value, char* out) noexcept {
  constexpr std::uint64_t eight = integer_powers_of_ten[8];
  unsigned length = decimal_length(value);
  char* end = out + length;
  if (length <= 8) {
    store_bytes(last_digits(eight_digits(static_cast<std::uint32_t>(value)), length), out);
    return end;
  }
  // The lead first: each later word overwrites the zero bytes after it.
  std::uint64_t lead = value / eight;
  auto last = static_cast<std::uint32_t>(value % eight);
  if (length <= 16) {
    store_bytes(last_digits(eight_digits(static_cast<std::uint32_t>(lead)), length - 8), out);
  } else {
    unsigned lead_length = length - 16;
    store_bytes(last_digits(eight_digits(static_cast<std::uint32_t>(lead / eight)), lead_length),
                out);
    store_bytes(eight_digits(static_cast<std::uint32_t>(lead % eight)), out + lead_length);
  }
  store_bytes(eight_digits(last), end - 8);
  return end;
}

// The shortest round-trip digits of a finite, non-zero magnitude, without
// trailing zeros, and the decimal exponent of the first digit.
struct ShortestDigits {
  char digits[24];
  unsigned count;
  int exponent;
};

ShortestDigits shortest_digits(double magnitude) noexcept {
  // Scientific form without a precision is the shortest text that reads back
  // as the same double, ties going to the digits nearest the exact value:
  // "d[.ddd]e[+-]XX".
  char scientific[40];
  std::to_chars_result converted = std::to_chars(scientific, scientific + sizeof scientific,
                                                 magnitude, std::chars_format::scientific);
  const char* cursor = scientific;
  const char* end = converted.ptr;

  ShortestDigits result{};
  result.digits[result.count++] = *cursor++;
  if (*cursor == '.') {
    ++cursor;
    while (*cursor != 'e') result.digits[result.count++] = *cursor++;
  }
  while (result.count > 1 && result.digits[result.count - 1] == '0') --result.count;

  ++cursor;  // 'e'
  bool negative_exponent = *cursor == '-';
  ++cursor;  // the exponent always carries a sign
  int exponent = 0;
  for (; cursor != end; ++cursor) exponent = exponent * 10 + (*cursor - '0');
  result.exponent = negative_exponent ? -exponent : exponent;
  return result;
}

char* write_zeros(char* out, unsigned count) noexcept {
  std::memset(out, '0', count);
  return out + count;
}

char* write_double(double value, char* out) noexcept {
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }

  ShortestDigits shortest = shortest_digits(value);
  const char* digits = shortest.digits;
  unsigned count = shortest.count;
  int k = shortest.exponent;

  if (k < -5 || k > 15) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, count - 1);
      out += count - 1;
    }
    *out++ = 'e';
    *out++ = k < 0 ? '-' : '+';
    return write_unsigned_digits(static_cast<std::uint64_t>(k < 0 ? -k : k), out);
  }

  if (k < 0) {
    std::memcpy(out, "0.", 2);
    out = write_zeros(out + 2, static_cast<unsigned>(-k - 1));
    std::memcpy(out, digits, count);
    return out + count;
  }

  unsigned integral_digits = static_cast<unsigned>(k) + 1;
  if (integral_digits >= count) {
    std::memcpy(out, digits, count);
    out = write_zeros(out + count, integral_digits - count);
    std::memcpy(out, ".0", 2);
    return out + 2;
  }
  std::memcpy(out, digits, integral_digits);
  out += integral_digits;
  *out++ = '.';
  std::memcpy(out, digits + integral_digits, count - integral_digits);
  return out + (count - integral_digits);
}

// A double read from its writer's text (JsonNumber::written_fraction_digits):
// its digits are its magnitude times 10^fraction_digits, an integer of at most
// 15 digits that the scaling gives back exactly, with the point put back.
char* write_written_double(double value, unsigned fraction_digits, char* out) noexcept {
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  auto digits = static_cast<std::uint64_t>(value * powers_of_ten[fraction_digits] + 0.5);
  char text[24];
  char* end = write_unsigned_digits(digits, text);
  auto count = static_cast<unsigned>(end - text);
  if (count <= fraction_digits) {
    // 0.000ddd: the zeros after the point that the digits leave out.
    std::memcpy(out, "0.", 2);
    out = write_zeros(out + 2, fraction_digits - count);
    std::memcpy(out, text, count);
    return out + count;
  }
  unsigned integral_digits = count - fraction_digits;
  std::memcpy(out, text, integral_digits);
  out += integral_digits;
  *out++ = '.';
  std::memcpy(out, text + integral_digits, fraction_digits);
  return out + fraction_digits;
}

}  // namespace

char* write_number_text(JsonNumber number, char* out) noexcept {
  switch (number.representation()) {
    case JsonNumber::Representation::unsigned_integer:
      return write_unsigned_digits(number.as_unsigned(), out);
    case JsonNumber::Representation::negative_integer: {
      *out++ = '-';
      // Negating in unsigned arithmetic also covers the smallest int64.
      std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(number.as_signed());
      return write_unsigned_digits(magnitude, out);
    }
    case JsonNumber::Representation::floating:
      if (unsigned fraction_digits = number.written_fraction_digits(); fraction_digits != 0) {
        return write_written_double(number.as_double(), fraction_digits, out);
      }
      return write_double(number.as_double(), out);
  }
  return out;
}

std::string number_text(JsonNumber number) {
  char text[max_number_text_length];
  char* end = write_number_text(number, text);
  return std::string(text, end);
}

}  // namespace vespatil::json
