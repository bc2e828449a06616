#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/powers_of_ten.h"

namespace vespatil::json {
namespace {

// "00" "01" ... "99": two digits per table look-up halves the divisions.
struct DigitPairs {
  char bytes[200];
  constexpr DigitPairs() : bytes() {
    for (unsigned pair = 0; pair < 100; ++pair) {
      bytes[2 * pair] = static_cast<char>('0' + pair / 10);
      bytes[2 * pair + 1] = static_cast<char>('0' + pair % 10);
    }
  }
};
constexpr DigitPairs digit_pairs;

constexpr const char* pair_digits(unsigned pair) noexcept {
  return digit_pairs.bytes + 2 * pair;
}

unsigned decimal_length(std::uint64_t value) noexcept {
  unsigned length = 1;
  while (value >= 10000) {
    value /= 10000;
    length += 4;
  }
  if (value >= 1000) return length + 3;
  if (value >= 100) return length + 2;
  if (value >= 10) return length + 1;
  return length;
}

char* write_unsigned_digits(std::uint64_t value, char* out) noexcept {
  unsigned length = decimal_length(value);
  char* end = out + length;
  char* cursor = end;
  while (value >= 100) {
    unsigned pair = static_cast<unsigned>(value % 100);
    value /= 100;
    cursor -= 2;
    std::memcpy(cursor, pair_digits(pair), 2);
  }
  if (value >= 10) {
    cursor -= 2;
    std::memcpy(cursor, pair_digits(static_cast<unsigned>(value)), 2);
  } else {
    *--cursor = static_cast<char>('0' + value);
  }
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
