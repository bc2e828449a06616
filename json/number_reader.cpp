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

// Whether a number written with a fraction and no exponent, its digits read
// whole into `significand`, is exactly the text the writer gives its double
// (write_number_text): then the writer can print it from its fraction digits
// alone. That holds when
// - the significand has at most 15 digits and the fraction at most 22: the
//   significand and the power of ten are exact doubles, so scaling rounds to
//   nearest once, and no other decimal of at most 15 digits rounds to the
//   same double, so the shortest digits that read back are these digits;
// - the fraction ends in a digit other than 0, or is the single 0 after a
//   whole number (1.0, 100.0, 0.0), as the writer puts its digits;
// - the first digit stands at most five places after the point, since the
//   writer uses an exponent from 1e-6 down (and above 1e15, which 15 digits
//   do not reach).
bool is_written_form(std::uint64_t significand, bool integer_is_zero, const char* fraction,
                     const char* fraction_end) noexcept {
  constexpr std::uint64_t sixteen_digits = 1'000'000'000'000'000;
  auto digits = fraction_end - fraction;
  if (significand >= sixteen_digits ||
      digits > static_cast<std::ptrdiff_t>(JsonNumber::most_written_fraction_digits)) {
    return false;
  }
  if (fraction_end[-1] == '0') return digits == 1 && (significand == 0 || !integer_is_zero);
  if (!integer_is_zero) return true;
  const char* first_significant = fraction;
  while (*first_significant == '0') ++first_significant;
  return first_significant - fraction <= 4;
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
  bool integer_is_zero = *p == '0';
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
  const char* fraction = nullptr;  // its first digit, when there is one
  const char* fraction_end = nullptr;
  if (p != end && *p == '.') {
    is_integer = false;
    ++p;
    if (p == end) return failure(messages::eof_while_parsing_value, end);
    if (!is_digit(*p)) return failure(messages::invalid_number, p + 1);
    fraction = p;
    for (; p != end && is_digit(*p); ++p) {
      unsigned digit = digit_value(*p);
      if (!append_fits(significand, digit)) break;
      significand = significand * 10 + digit;
      --exponent;
    }
    // Fraction digits past the capacity of the significand are dropped.
    while (p != end && is_digit(*p)) ++p;
    fraction_end = p;
  }

  if (p != end && (*p == 'e' || *p == 'E')) {
    fraction = nullptr;  // an exponent is never the writer's form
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
  double value = negative ? -magnitude : magnitude;
  if (fraction != nullptr && !integer_overflowed &&
      is_written_form(significand, integer_is_zero, fraction, fraction_end)) {
    return success(
        JsonNumber::from_written_double(value, static_cast<unsigned>(fraction_end - fraction)), p);
  }
  return success(JsonNumber::from_finite_double(value), p);
}

}  // namespace vespatil::json
