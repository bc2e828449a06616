// Writing what was read gives the same text back, and reading normalises.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/arena.h"
#include "json/error.h"
#include "json/number_text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "tests/json/utf8_text.h"

namespace vespatil::json {
namespace {

using testing::append_utf8;

std::string written(const JsonValue& value) {
  OutputBuffer out;
  write_json_compact(value, out);
  return std::string(out.view());
}

// Reads `text` and writes the value back.
std::string rewritten(std::string_view text) {
  Arena arena;
  Result<JsonValue> read = parse_json_text(text, arena);
  if (!read) return "error: " + error_text(read.error());
  return written(read.value());
}

// Random values of every kind, built in an arena as code builds them.
class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : random_(seed) {}

  JsonValue value(int depth) {
    // Containers thin out with depth so that the values stay small.
    unsigned kinds = depth >= 6 ? 4 : 6;
    switch (pick(kinds)) {
      case 0:
        return JsonValue::null();
      case 1:
        return JsonValue::boolean(pick(2) == 0);
      case 2:
        return JsonValue::number(number());
      case 3:
        return JsonValue::string(text());
      case 4: {
        std::size_t count = pick(5);
        JsonValue* elements = arena_.allocate_array<JsonValue>(count);
        for (std::size_t i = 0; i < count; ++i) elements[i] = value(depth + 1);
        return JsonValue::array({elements, count});
      }
      default: {
        std::size_t count = pick(6);
        JsonMember* members = arena_.allocate_array<JsonMember>(count);
        for (std::size_t i = 0; i < count; ++i) members[i] = {key(), value(depth + 1)};
        return JsonValue::object(make_object({members, count}, arena_));
      }
    }
  }

 private:
  unsigned pick(unsigned count) { return static_cast<unsigned>(random_() % count); }

  JsonNumber number() {
    switch (pick(6)) {
      case 0:
        return JsonNumber::from_unsigned(random_() >> pick(64));
      case 1:
        return JsonNumber::from_signed(-static_cast<std::int64_t>(random_() >> (1 + pick(63))) - 1);
      case 2: {
        const JsonNumber edges[] = {
            JsonNumber::from_unsigned(0),
            JsonNumber::from_unsigned(std::numeric_limits<std::uint64_t>::max()),
            JsonNumber::from_signed(std::numeric_limits<std::int64_t>::min()),
            JsonNumber::from_signed(-1),
        };
        return edges[pick(std::size(edges))];
      }
      case 3:
        return JsonNumber::from_finite_double(edge_doubles[pick(std::size(edge_doubles))]);
      default:
        return JsonNumber::from_finite_double(exactly_read_double());
    }
  }

  // Doubles the reader computes exactly: their shortest digits form an
  // integer below 10^15 scaled by a power of ten at most 22 in magnitude, so
  // reading them is one correctly rounded operation on exact operands and
  // gives the same double back. (Other doubles may legitimately read back as
  // a neighbour: the reader scales by the nearest double to a power of ten.)
  double exactly_read_double() {
    double magnitude;
    if (pick(4) == 0) {
      // From 10^16 up to below 10^23: the exponent form.
      magnitude = static_cast<double>(random_() % 1000000) * power_of_ten(16 + pick(2));
    } else {
      magnitude = static_cast<double>(random_() % 1000000000000000) / power_of_ten(pick(23));
    }
    return pick(2) == 0 ? magnitude : -magnitude;
  }

  // Exact for exponents up to 22.
  static double power_of_ten(unsigned exponent) {
    double power = 1.0;
    for (unsigned i = 0; i < exponent; ++i) power *= 10.0;
    return power;
  }

  std::string_view text() {
    // Characters from every class the writer treats apart.
    static constexpr char32_t samples[] = {
        U'a', U'Z', U'0', U' ', U'"', U'\\', U'/',  U'\'', 0x00,   0x08,   0x09,    0x0A,    0x0C,
        0x0D, 0x1F, 0x7F, 0xA0, 0xE9, 0x300, 0x7FF, 0x800, 0x2028, 0xFFFF, 0x1F600, 0x10FFFF};
    std::string bytes;
    std::size_t length = pick(12);
    for (std::size_t i = 0; i < length; ++i) {
      if (pick(3) == 0) {
        append_utf8(bytes, samples[pick(std::size(samples))]);
      } else {
        bytes += static_cast<char>('a' + pick(26));
      }
    }
    return arena_.copy_text(bytes);
  }

  std::string_view key() {
    // A small pool, so that objects often repeat a key.
    static constexpr std::string_view pool[] = {
        "", "a", "b", "B", "name", "\xc3\xa9", "a\"b", std::string_view("\0", 1)};
    if (pick(4) == 0) return text();
    return pool[pick(std::size(pool))];
  }

  static constexpr double edge_doubles[] = {0.0,
                                            -0.0,
                                            0.1,
                                            1.5,
                                            -1.5,
                                            100.0,
                                            1e15,
                                            1e16,
                                            1e-5,
                                            1e-6,
                                            1e22,
                                            9007199254740992.0,
                                            18446744073709551616.0,
                                            -9223372036854775808.0,
                                            4.9e-324,
                                            2.2250738585072014e-308,
                                            1.7976931348623157e308};

  std::mt19937_64 random_;
  Arena arena_;
};

TEST(RoundTrip, WritingWhatWasReadGivesTheSameText) {
  RandomValues values(12345);
  for (int round = 0; round < 5000; ++round) {
    std::string first = written(values.value(0));
    ASSERT_EQ(rewritten(first), first);
  }
}

struct NormalisationCase {
  std::string_view text;
  std::string_view written;
};

TEST(RoundTrip, ReadingNormalisesTheText) {
  const NormalisationCase cases[] = {
      // Whitespace goes, keys come out in byte order, the last duplicate wins.
      {" [ 1 ,\t{ \"b\" : 2 ,\r\n \"a\" : [ ] } ]\n", "[1,{\"a\":[],\"b\":2}]"},
      {"{\"k\":1,\"K\":2,\"k\":3}", "{\"K\":2,\"k\":3}"},
      {"{\"\\u00e9\":1,\"z\":2,\"\":3}", "{\"\":3,\"z\":2,\"\xc3\xa9\":1}"},
      {"[ ]", "[]"},
      {"{ }", "{}"},
      // Escapes take the writer's form.
      {"\"\\/\\u0041\\b\\f\\n\\r\\t\\\"\\\\\"", "\"/A\\b\\f\\n\\r\\t\\\"\\\\\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"\"\\u001F\\u007f\"", "\"\\u001f\x7f\""},
      {"\"\\u00e9\\u2028\\ud83d\\ude00\"", "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
      // Numbers take the form of number_text.
      {"1E2", "100.0"},
      {"1.0", "1.0"},
      {"-0", "-0.0"},
      {"0", "0"},
      {"1e22", "1e+22"},
      {"1e-400", "0.0"},
      {"0.1", "0.1"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      // The reader's scaling, not the nearest double, decides these.
      {"1e-32", "9.999999999999999e-33"},
      {"3e50", "3.0000000000000002e+50"},
  };
  for (const NormalisationCase& c : cases) {
    EXPECT_EQ(rewritten(c.text), c.written) << c.text;
  }
}

TEST(RoundTrip, DeepestNestingComesBackUnchanged) {
  std::string text = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(rewritten(text), text);
}

}  // namespace
}  // namespace vespatil::json
