#include "json/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/number_reader.h"

namespace vespatil::json {
namespace {

struct IntegerCase {
  JsonNumber number;
  const char* text;
};

TEST(NumberText, IntegersAreDigitsWithoutLeadingZeros) {
  const IntegerCase cases[] = {
      {JsonNumber::from_unsigned(0), "0"},
      {JsonNumber::from_unsigned(7), "7"},
      {JsonNumber::from_unsigned(10), "10"},
      {JsonNumber::from_unsigned(99), "99"},
      {JsonNumber::from_unsigned(100), "100"},
      {JsonNumber::from_unsigned(9999), "9999"},
      {JsonNumber::from_unsigned(10000), "10000"},
      {JsonNumber::from_unsigned(1234567), "1234567"},
      {JsonNumber::from_unsigned(10000000000000000000u), "10000000000000000000"},
      {JsonNumber::from_unsigned(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {JsonNumber::from_signed(-1), "-1"},
      {JsonNumber::from_signed(-10), "-10"},
      {JsonNumber::from_signed(-9223372036854775807), "-9223372036854775807"},
      {JsonNumber::from_signed(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(number_text(c.number), c.text);
  }
}

// Every digit count and every border between two counts, and random values
// of every width, against the standard library's integer text. Each is
// written after a run of marker bytes into a room of the stated length, so
// that a word stored at a wrong place shows.
TEST(NumberText, IntegersOfEveryLengthMatchToChars) {
  std::vector<std::uint64_t> values = {0, std::numeric_limits<std::uint64_t>::max()};
  std::uint64_t power = 1;
  for (int digits = 1; digits <= 19; ++digits) {
    power *= 10;
    for (std::uint64_t near : {power - 1, power, power + 1, power / 2, power - power / 10})
      values.push_back(near);
  }
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 200000; ++i) values.push_back(random() >> (random() % 64));
  for (std::uint64_t value : values) {
    char expected[24];
    char* expected_end = std::to_chars(expected, expected + sizeof expected, value).ptr;
    std::string want(expected, expected_end);
    char room[max_number_text_length + 8];
    std::memset(room, '#', sizeof room);
    char* end = write_number_text(JsonNumber::from_unsigned(value), room);
    ASSERT_EQ(std::string(room, end), want) << value;
    ASSERT_EQ(room[max_number_text_length], '#') << value;
    if (value > 0 &&
        value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      auto negative = -static_cast<std::int64_t>(value);
      end = write_number_text(JsonNumber::from_signed(negative), room);
      ASSERT_EQ(std::string(room, end), "-" + want) << negative;
    }
  }
}

struct FloatCase {
  double value;
  const char* text;
};

TEST(NumberText, FloatsTakePlainOrExponentForm) {
  const FloatCase cases[] = {
      // Zero keeps its sign.
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      // Integral values in plain form end in ".0".
      {1.0, "1.0"},
      {100.0, "100.0"},
      {-100.0, "-100.0"},
      {1e15, "1000000000000000.0"},
      {123456789012345.0, "123456789012345.0"},
      // Fractions: the point goes inside the digits or after "0.".
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {0.1, "0.1"},
      {0.15, "0.15"},
      {4.35, "4.35"},
      {0.00001, "0.00001"},
      {0.000017, "0.000017"},
      {1.2345678901234568e-5, "0.000012345678901234568"},
      {1234567890123456.8, "1234567890123456.8"},
      // Exponent form beyond 10^15 and below 10^-5.
      {1e16, "1e+16"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {-9223372036854775809.0, "-9.223372036854776e+18"},
      {9.999999999999999e-33, "9.999999999999999e-33"},
      {3.0000000000000002e+50, "3.0000000000000002e+50"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(number_text(JsonNumber::from_finite_double(c.value)), c.text) << c.text;
  }
}

TEST(NumberText, WriteNumberTextStaysWithinTheStatedLength) {
  // The longest texts: a negative 17-digit fraction of magnitude 10^-5 and a
  // negative 17-digit exponent form with a three-digit exponent.
  const double longest[] = {-1.2345678901234568e-5, -2.2250738585072014e-308,
                            -std::numeric_limits<double>::max()};
  for (double value : longest) {
    char text[max_number_text_length + 8];
    std::memset(text, '#', sizeof text);
    char* end = write_number_text(JsonNumber::from_finite_double(value), text);
    EXPECT_LE(static_cast<std::size_t>(end - text), max_number_text_length);
    EXPECT_EQ(text[max_number_text_length], '#');
  }
}

// Significant digits of the shortest scientific form that to_chars gives.
std::size_t shortest_digit_count(double value) {
  char scientific[64];
  auto [end, error] = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific);
  std::string mantissa(scientific, std::find(scientific, end, 'e'));
  std::size_t count = 0;
  for (char c : mantissa) count += (c >= '0' && c <= '9');
  return count;
}

// Significant digits of a number text: leading zeros, the point, the exponent
// and the trailing ".0" of an integral plain form do not count.
std::size_t significant_digit_count(const std::string& text) {
  std::string mantissa = text.substr(0, text.find('e'));
  if (mantissa.size() >= 2 && mantissa.compare(mantissa.size() - 2, 2, ".0") == 0) {
    mantissa.resize(mantissa.size() - 2);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') digits += c;
  }
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  std::size_t last = digits.find_last_not_of('0');
  // Zeros that pad an integral plain form are not significant either.
  return last - first + 1;
}

// The text reads back as the same double, has no more significant digits
// than the shortest form, and uses the layout its exponent calls for.
void check_round_trip(double value) {
  std::string text = number_text(JsonNumber::from_finite_double(value));
  SCOPED_TRACE(text);
  double parsed = std::strtod(text.c_str(), nullptr);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(parsed), std::bit_cast<std::uint64_t>(value));
  EXPECT_LE(significant_digit_count(text), shortest_digit_count(value));

  double magnitude = std::fabs(value);
  bool exponent_form = text.find('e') != std::string::npos;
  if (magnitude != 0.0) {
    int k = static_cast<int>(std::floor(std::log10(magnitude)));
    // log10 can be off by one right at a power of ten; stay clear of the borders.
    if (k < -6 || k > 16) {
      EXPECT_TRUE(exponent_form);
    } else if (k > -5 && k < 15) {
      EXPECT_FALSE(exponent_form);
    }
  }
  std::size_t point = text.find('.');
  std::string fraction =
      point == std::string::npos ? "" : text.substr(point + 1, text.find('e') - point - 1);
  if (exponent_form) {
    // A point only before further digits, and no trailing zero among them.
    if (point != std::string::npos) {
      ASSERT_FALSE(fraction.empty());
      EXPECT_NE(fraction.back(), '0');
    }
  } else {
    // The plain form always has a point; only an integral value ends in ".0".
    ASSERT_NE(point, std::string::npos);
    ASSERT_FALSE(fraction.empty());
    if (fraction != "0") {
      EXPECT_NE(fraction.back(), '0');
    }
  }
}

TEST(NumberText, RandomDoublesReadBackWithTheShortestDigits) {
  std::mt19937_64 random(20240611);
  // Random bit patterns spread over every exponent.
  for (int i = 0; i < 100000; ++i) {
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    check_round_trip(value);
  }
  // Short decimals and integers, which land in the plain form.
  std::uniform_int_distribution<std::int64_t> mantissa(-99999999, 99999999);
  std::uniform_int_distribution<int> scale(-12, 22);
  for (int i = 0; i < 50000; ++i) {
    check_round_trip(static_cast<double>(mantissa(random)) * std::pow(10.0, scale(random)));
  }
  // Neighbours of the borders between the two forms.
  for (double border : {1e-5, 1e-6, 1e15, 1e16, 5e-324, std::numeric_limits<double>::max()}) {
    double below = border;
    double above = border;
    for (int step = 0; step < 50; ++step) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, std::numeric_limits<double>::infinity());
      check_round_trip(below);
      if (std::isfinite(above)) check_round_trip(above);
    }
  }
}

// A double read from its writer's own text carries its fraction digits, and
// the writer prints it from them: the same text as the search for the
// shortest digits gives, which is the text it was read from.
std::string written_text(JsonNumber number) {
  return number_text(number);
}

std::string searched_text(JsonNumber number) {
  return number_text(JsonNumber::from_finite_double(number.as_double()));
}

TEST(NumberText, DoublesReadFromTheWritersTextAreWrittenFromTheirFractionDigits) {
  struct Case {
    const char* text;
    bool written_form;
  };
  const Case cases[] = {
      {"0.5", true},
      {"-0.5", true},
      {"100.0", true},
      {"0.0", true},
      {"-0.0", true},
      {"1.0", true},
      {"0.00001", true},
      {"0.0025", true},
      {"123.456", true},
      {"-15.4570163", true},
      {"999999999999999.0", false},  // 16 digits with the fraction's 0
      {"99999999999999.9", true},
      {"0.123456789012345", true},
      {"1.50", false},
      {"0.10", false},
      {"5.00", false},
      {"0.000001", false},
      {"1e2", false},
      {"1.5e1", false},
      {"1234567890123456.5", false},
      {"0.1234567890123456", false},
  };
  for (const Case& c : cases) {
    NumberRead read = read_number(c.text, c.text + std::strlen(c.text));
    ASSERT_EQ(read.error_message, nullptr) << c.text;
    EXPECT_EQ(read.number.written_fraction_digits() != 0, c.written_form) << c.text;
    EXPECT_EQ(written_text(read.number), searched_text(read.number)) << c.text;
    if (c.written_form) {
      EXPECT_EQ(written_text(read.number), c.text);
    }
    // The count travels with the number through a value.
    EXPECT_EQ(JsonValue::number(read.number).as_number().written_fraction_digits(),
              read.number.written_fraction_digits());
  }
  // Random decimals of up to 15 digits, the point anywhere, with and without
  // trailing zeros: the two ways of writing agree.
  std::mt19937_64 random(42);
  int written_forms = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string digits = std::to_string(random() % 1'000'000'000'000'000);
    digits.resize(1 + random() % digits.size());
    std::size_t point = random() % (digits.size() + 3);
    std::string text = point >= digits.size()
                           ? "0." + std::string(point - digits.size(), '0') + digits
                           : digits.substr(0, point == 0 ? 1 : point) + "." +
                                 (point == 0 ? digits.substr(1) + "0" : digits.substr(point));
    if (text.starts_with("0") && text.size() > 1 && text[1] != '.') continue;
    if (random() % 2 == 0) text = "-" + text;
    NumberRead read = read_number(text.data(), text.data() + text.size());
    ASSERT_EQ(read.error_message, nullptr) << text;
    ASSERT_EQ(written_text(read.number), searched_text(read.number)) << text;
    if (read.number.written_fraction_digits() != 0) {
      ASSERT_EQ(written_text(read.number), text);
      ++written_forms;
    }
  }
  EXPECT_GT(written_forms, 50000);
}

}  // namespace
}  // namespace vespatil::json
