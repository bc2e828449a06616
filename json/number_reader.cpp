#include "json/number_reader.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "json/powers_of_ten.h"
#include "json/reader_messages.h"

namespace vespatil::json {
namespace {

constexpr std::uint64_t max_significand = std::numeric_limits<std::uint64_t>::max();
constexpr std::int32_t max_exponent_digits_value = std::numeric_limits<std::int32_t>::max();

bool is_digit(char byte) noexcept {
  return static_cast<unsigned char>(byte - '0') < 10;
}
unsigned digit_value(char byte) noexcept {
  return static_cast<unsigned char>(byte - '0');
}

// significand * 10 + digit without passing the largest unsigned 64-bit value.
bool append_fits(std::uint64_t significand, unsigned digit) noexcept {
  return significand <= (max_significand - digit) / 10;
}

NumberRead failure(const char* message, const char* position) noexcept {
  NumberRead read;
  read.error_message = message;
  read.error_position = position;
  return read;
}

NumberRead success(JsonNumber number, const char* end) noexcept {
  NumberRead read;
  read.number = number;
  read.end = end;
  return read;
}

std::int64_t saturate_to_int32(std::int64_t value) noexcept {
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return value;
}

// Scales the significand by 10^exponent with the table of powers, so the
// result is not always the double nearest to the decimal value. False when
// the result would be infinite.
bool scale(std::uint64_t significand, std::int64_t exponent, double& result) noexcept {
  double x = static_cast<double>(significand);
  while (exponent > max_power_of_ten || exponent < -max_power_of_ten) {
    if (x == 0.0) {
      result = x;
      return true;
    }
    if (exponent > 0) return false;
    x /= powers_of_ten[max_power_of_ten];
    exponent += max_power_of_ten;
  }
  if (exponent >= 0) {
    x *= powers_of_ten[exponent];
    if (std::isinf(x)) return false;
  } else {
    x /= powers_of_ten[-exponent];
  }
  result = x;
  return true;
}

JsonNumber negative_integer(std::uint64_t magnitude) noexcept {
  constexpr std::uint64_t smallest_magnitude = std::uint64_t{1} << 63;
  if (magnitude == 0 || magnitude > smallest_magnitude) {
    return JsonNumber::from_finite_double(-static_cast<double>(magnitude));
  }
  // Two's complement negation; the conversion is modular, so 2^63 gives the
  // smallest signed value.
  return JsonNumber::from_signed(static_cast<std::int64_t>(~magnitude + 1));
}

}  // namespace

NumberRead read_number(const char* first, const char* end) noexcept {
  namespace messages = reader_messages;
  const char* p = first;
  bool negative = *p == '-';
  if (negative) {
    ++p;
    if (p == end) return failure(messages::eof_while_parsing_value, end);
    if (!is_digit(*p)) return failure(messages::invalid_number, p + 1);
  }

  std::uint64_t significand = 0;
  std::int64_t exponent = 0;  // decimal exponent applied to the significand
  bool integer_overflowed = false;
  if (*p == '0') {
    ++p;
    if (p != end && is_digit(*p)) return failure(messages::invalid_number, p + 1);
  } else {
    significand = digit_value(*p++);
    while (p != end && is_digit(*p)) {
      unsigned digit = digit_value(*p);
      if (!append_fits(significand, digit)) {
        integer_overflowed = true;
        break;
      }
      significand = significand * 10 + digit;
      ++p;
    }
    // Integer digits past the capacity of the significand only scale it.
    for (; p != end && is_digit(*p); ++p) ++exponent;
  }

  bool is_integer = !integer_overflowed;
  if (p != end && *p == '.') {
    is_integer = false;
    ++p;
    if (p == end) return failure(messages::eof_while_parsing_value, end);
    if (!is_digit(*p)) return failure(messages::invalid_number, p + 1);
    for (; p != end && is_digit(*p); ++p) {
      unsigned digit = digit_value(*p);
      if (!append_fits(significand, digit)) break;
      significand = significand * 10 + digit;
      --exponent;
    }
    // Fraction digits past the capacity of the significand are dropped.
    while (p != end && is_digit(*p)) ++p;
  }

  if (p != end && (*p == 'e' || *p == 'E')) {
    is_integer = false;
    ++p;
    bool negative_exponent = false;
    if (p != end && (*p == '+' || *p == '-')) {
      negative_exponent = *p == '-';
      ++p;
    }
    if (p == end) return failure(messages::eof_while_parsing_value, end);
    if (!is_digit(*p)) return failure(messages::invalid_number, p + 1);
    std::int32_t written = static_cast<std::int32_t>(digit_value(*p++));
    for (; p != end && is_digit(*p); ++p) {
      auto digit = static_cast<std::int32_t>(digit_value(*p));
      if (written > (max_exponent_digits_value - digit) / 10) {
        if (significand != 0 && !negative_exponent) {
          return failure(messages::number_out_of_range, p + 1);
        }
        // An exponent this far below zero, or any exponent of a zero
        // significand, gives zero.
        while (p != end && is_digit(*p)) ++p;
        return success(JsonNumber::from_finite_double(negative ? -0.0 : 0.0), p);
      }
      written = written * 10 + digit;
    }
    exponent = saturate_to_int32(negative_exponent ? exponent - written : exponent + written);
  }

  if (is_integer) {
    if (!negative) return success(JsonNumber::from_unsigned(significand), p);
    return success(negative_integer(significand), p);
  }
  double magnitude;
  if (!scale(significand, saturate_to_int32(exponent), magnitude)) {
    return failure(messages::number_out_of_range, p);
  }
  return success(JsonNumber::from_finite_double(negative ? -magnitude : magnitude), p);
}

}  // namespace vespatil::json
