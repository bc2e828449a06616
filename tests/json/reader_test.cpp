/*
 * Pins down which texts the JSON reader accepts, what values they become, and the exact message
 * and position of each fault. The tables feed expect_outcomes, which has read_outcome turn a text
 * into one string, so successes and failures are compared the same way. Tests about number kinds,
 * storage or arena state call parse_json_text themselves and look at the Result. There the arena
 * and the text must both outlive the value, because strings may be views into either one.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "json/powers_of_ten.h"
#include "tests/json/read_outcome.h"

namespace vespatil::json {
namespace {

using testing::read_outcome;

// Both members are views, so a row must be built from storage that outlives the call; the tables
// use string literals, which do. A text with a NUL byte needs an explicit length, since a view
// made from a plain literal stops at the first NUL.
struct Case {
  std::string_view text;
  std::string_view expected;  // compact text, or "error: " and the error text
};

// Takes the rows as a braced list, so each test is a plain table.
void expect_outcomes(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT: a failing row is reported with its text and the rows after it
    // still run.
    EXPECT_EQ(read_outcome(c.text), c.expected) << "text: " << c.text;
  }
}

// The compact form drops whitespace between tokens, so these rows show that space, tab, carriage
// return and line feed are skipped before, between and after tokens, also inside empty containers.
TEST(ParseJsonText, AcceptsLiteralsContainersAndWhitespace) {
  expect_outcomes({
      {"null", "null"},
      {" true ", "true"},
      {"\t\r\nfalse\n", "false"},
      {"[]", "[]"},
      {"[ \n ]", "[]"},
      {"{}", "{}"},
      {"{ \r\n\t}", "{}"},
      {"[1, 2 ,3 ]", "[1,2,3]"},
      {"[[],[[]],{}]", "[[],[[]],{}]"},
      {"{ \"a\" : [ true , null ] , \"b\" : { } }", "{\"a\":[true,null],\"b\":{}}"},
      {"[\"\",{\"\":\"\"}]", "[\"\",{\"\":\"\"}]"},
  });
}

TEST(ParseJsonText, DecodesEscapesAndKeepsOtherBytes) {
  expect_outcomes({
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u00E9\u20ac")", "\"A\xc3\xa9\xc3\xa9\xe2\x82\xac\""},
      {R"("\u0000")", R"("\u0000")"},
      {R"("a\u001fb")", R"("a\u001fb")"},
      {R"("\u2028\uFFFF")", "\"\xe2\x80\xa8\xef\xbf\xbf\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {R"("\uD800\uDC00\uDBFF\uDFFF")", "\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\""},
      {"\"\x7f\xc3\xa9\xf0\x9f\x98\x80\"", "\"\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
      // Plain runs before, between and after escapes, longer than one scan block.
      {R"("0123456789abcdefXYZ\n0123456789abcdef\t0123456789abcdefghij")",
       R"("0123456789abcdefXYZ\n0123456789abcdef\t0123456789abcdefghij")"},
      {R"("\\\\\\\\")", R"("\\\\\\\\")"},
      {R"({"\u0062":1,"a":2})", R"({"a":2,"b":1})"},
  });
}

// The expected digits follow from a 64-bit unsigned significand scaled by a power of ten, not from
// correct rounding. In 184467440737095516150 the first twenty digits just fill the significand,
// and the last one only adds 1 to the exponent. In 0.12345678901234567890123 the significand stops
// at 12345678901234567890, as one more digit would overflow it. A reader that rounds to the
// nearest double would be more accurate, yet would fail the rows for 1e-32 and 3e50.
TEST(ParseJsonText, ReadsNumbersByTheScalingProcedure) {
  expect_outcomes({
      {"0", "0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"0.0000", "0.0"},
      {"1.0", "1.0"},
      {"1E2", "100.0"},
      {"1e+2", "100.0"},
      {"1e-0", "1.0"},
      {"123.456e-2", "1.23456"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"-18446744073709551615", "-1.8446744073709552e+19"},
      // Integer digits past the significand's capacity each raise the exponent.
      {"184467440737095516150", "1.844674407370955e+20"},
      {"100000000000000000000", "1e+20"},
      // Fraction digits past the capacity are dropped.
      {"0.12345678901234567890123", "0.12345678901234568"},
      {"12.345678901234567890123", "12.345678901234567"},
      // Not the nearest double: 1 divided by the table's 10^32.
      {"1e-32", "9.999999999999999e-33"},
      {"3e50", "3.0000000000000002e+50"},
      {"0.1", "0.1"},
      {"1.5", "1.5"},
      {"1e22", "1e+22"},
      {"1e308", "1e+308"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0e999999", "0.0"},
      // Exponent digits past the signed 32-bit range give zero when they may.
      {"0e99999999999", "0.0"},
      {"-0e99999999999", "-0.0"},
      {"1e-99999999999", "0.0"},
      {"-5e-99999999999", "-0.0"},
      {"0.0e+99999999999", "0.0"},
      {"[0e2147483647]", "[0.0]"},
      {"1e-2147483647", "0.0"},
  });
}

// The compact text doesn't show how a number is stored, so this test asks the JsonNumber itself.
// Integers stay integers as long as they fit: up to 2^64 - 1 without a sign, down to -2^63 with
// one. One step past either end gives a double, as does a fraction or an exponent, even where the
// value is whole.
TEST(ParseJsonText, NumberRepresentations) {
  Arena arena;
  // Reads share one arena, and a number is returned by value. A failed read is recorded here and
  // yields a default JsonNumber, so value() is not called on an error.
  auto number = [&](std::string_view text) {
    Result<JsonValue> read = parse_json_text(text, arena);
    EXPECT_TRUE(read.ok()) << text;
    return read.ok() ? read.value().as_number() : JsonNumber();
  };
  EXPECT_TRUE(number("0").is_unsigned());
  EXPECT_EQ(number("18446744073709551615").as_unsigned(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(number("-1").is_negative_integer());
  EXPECT_EQ(number("-1").as_signed(), -1);
  // The magnitude 2^63 has no positive int64 counterpart, so negating it after a conversion to
  // signed would overflow; this is the edge case for the sign handling.
  EXPECT_EQ(number("-9223372036854775808").as_signed(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(number("-9223372036854775809").is_double());
  EXPECT_TRUE(number("18446744073709551616").is_double());
  EXPECT_TRUE(number("1.0").is_double());
  // The exponent is zero and the value is 1, but the exponent part alone makes it a double.
  EXPECT_TRUE(number("1e0").is_double());
  // Neither integer form can hold a negative zero, so -0 has to become a double to keep its sign.
  JsonNumber negative_zero = number("-0");
  ASSERT_TRUE(negative_zero.is_double());
  // The sign needs its own check, because -0.0 == 0.0 is true and the comparison below would pass
  // for either zero.
  EXPECT_TRUE(std::signbit(negative_zero.as_double()));
  EXPECT_EQ(negative_zero.as_double(), 0.0);
  EXPECT_EQ(number("-0e99999999999").as_double(), 0.0);
  EXPECT_TRUE(std::signbit(number("-0e99999999999").as_double()));
  // The nearest doubles, read independently.
  EXPECT_EQ(number("1e-32").as_double(), std::strtod("9.999999999999999e-33", nullptr));
  // Guards the premise of the line above: if the scaled result were also the nearest double, that
  // check would no longer tell the two procedures apart.
  EXPECT_NE(number("1e-32").as_double(), std::strtod("1e-32", nullptr));
  EXPECT_EQ(number("3e50").as_double(), std::strtod("3.0000000000000002e50", nullptr));
  EXPECT_EQ(number("2.5").as_double(), 2.5);
}

// The reader's results depend on these entries, so one that is off by a single bit would shift
// values such as 1e-32. The comparison is exact, with strtod as the independent source.
TEST(PowersOfTen, EachIsTheNearestDouble) {
  // The bound is inclusive: max_power_of_ten is itself a valid index.
  for (int power = 0; power <= max_power_of_ten; ++power) {
    std::string text = std::string("1e") + std::to_string(power);
    EXPECT_EQ(powers_of_ten[power], std::strtod(text.c_str(), nullptr)) << text;
  }
}

// Lines start at 1 and a column is the number of bytes read on that line, including the offending
// one. At the end of the text there is no such byte, so the column is that of the last byte, or 0
// on an empty line. The first byte selects the literal: nan starts like null and fails at its
// second byte, while NaN starts no value at all. A byte order mark is not skipped, and comments
// are not accepted.
TEST(ParseJsonText, ReportsTheFirstFaultWithItsPosition) {
  expect_outcomes({
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "error: EOF while parsing a value at line 1 column 3"},
      {" \n ", "error: EOF while parsing a value at line 2 column 1"},
      {"\n", "error: EOF while parsing a value at line 2 column 0"},
      {"1 2", "error: trailing characters at line 1 column 3"},
      {"[] ]", "error: trailing characters at line 1 column 4"},
      {std::string_view("1 \0", 3), "error: trailing characters at line 1 column 3"},
      {"truex", "error: trailing characters at line 1 column 5"},
      {"1 //c", "error: trailing characters at line 1 column 3"},
      {"\xef\xbb\xbf{}", "error: expected value at line 1 column 1"},
      {"/*c*/1", "error: expected value at line 1 column 1"},
      {"x", "error: expected value at line 1 column 1"},
      {"+1", "error: expected value at line 1 column 1"},
      {".5", "error: expected value at line 1 column 1"},
      {"NaN", "error: expected value at line 1 column 1"},
      {"'a'", "error: expected value at line 1 column 1"},
      {"tru", "error: EOF while parsing a value at line 1 column 3"},
      {"t", "error: EOF while parsing a value at line 1 column 1"},
      {"trUe", "error: expected ident at line 1 column 3"},
      {"nul", "error: EOF while parsing a value at line 1 column 3"},
      {"nulL", "error: expected ident at line 1 column 4"},
      {"nan", "error: expected ident at line 1 column 2"},
      {"fals", "error: EOF while parsing a value at line 1 column 4"},
      {"fAlse", "error: expected ident at line 1 column 2"},
  });
}

// A default string_view has a null data pointer, unlike the empty literal in the table above, so
// the reader must not rely on a valid address when the size is 0.
TEST(ParseJsonText, TextWithoutStorageIsEmpty) {
  Arena arena;
  Result<JsonValue> read = parse_json_text(std::string_view(), arena);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(error_text(read.error()), "EOF while parsing a value at line 1 column 0");
}

TEST(ParseJsonText, ArrayFaults) {
  expect_outcomes({
      {"[", "error: EOF while parsing a list at line 1 column 1"},
      {"[ ", "error: EOF while parsing a list at line 1 column 2"},
      {"[1", "error: EOF while parsing a list at line 1 column 2"},
      {"[1 ", "error: EOF while parsing a list at line 1 column 3"},
      {"[1,", "error: EOF while parsing a value at line 1 column 3"},
      {"[1, ", "error: EOF while parsing a value at line 1 column 4"},
      {"[1,]", "error: trailing comma at line 1 column 4"},
      {"[1 , \n]", "error: trailing comma at line 2 column 1"},
      {"[,1]", "error: expected value at line 1 column 2"},
      {"[1,,2]", "error: expected value at line 1 column 4"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"[1}", "error: expected `,` or `]` at line 1 column 3"},
      {"[1:2]", "error: expected `,` or `]` at line 1 column 3"},
  });
}

// An unfinished object reports the innermost thing being read: the string inside an open key, the
// object after a key or a value, and a value after the colon. After a comma the message also says
// value, although a key is due there. A trailing comma is placed at the closing brace, which is
// column 8 in {"a":1,}.
TEST(ParseJsonText, ObjectFaults) {
  expect_outcomes({
      {"{", "error: EOF while parsing an object at line 1 column 1"},
      {"{ ", "error: EOF while parsing an object at line 1 column 2"},
      {"{1:2}", "error: key must be a string at line 1 column 2"},
      {"{,}", "error: key must be a string at line 1 column 2"},
      {"{'a':1}", "error: key must be a string at line 1 column 2"},
      {R"({"a")", "error: EOF while parsing an object at line 1 column 4"},
      {R"({"a" )", "error: EOF while parsing an object at line 1 column 5"},
      {R"({"a" 1})", "error: expected `:` at line 1 column 6"},
      {R"({"a",1})", "error: expected `:` at line 1 column 5"},
      {R"({"a":)", "error: EOF while parsing a value at line 1 column 5"},
      {R"({"a":})", "error: expected value at line 1 column 6"},
      {R"({"a":1)", "error: EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "error: EOF while parsing a value at line 1 column 7"},
      {R"({"a":1, )", "error: EOF while parsing a value at line 1 column 8"},
      {R"({"a":1,})", "error: trailing comma at line 1 column 8"},
      {R"({"a":1,2})", "error: key must be a string at line 1 column 8"},
      {R"({"a":1 "b":2})", "error: expected `,` or `}` at line 1 column 8"},
      {R"({"a":1])", "error: expected `,` or `}` at line 1 column 7"},
      {R"({"a)", "error: EOF while parsing a string at line 1 column 3"},
  });
}

// A number ends at the first byte that can't continue it, and what follows is then judged as
// trailing text: 0x10 is a complete 0 followed by x. A digit after a leading zero is the exception
// and makes the number invalid. For 123e99999999999999 the first nine exponent digits fit in 32
// signed bits and the tenth doesn't, hence column 14. In the row with 23 integer digits, three of
// them raise an exponent already at 2147483647, and that sum must not wrap around to a small or
// negative one.
TEST(ParseJsonText, NumberFaults) {
  expect_outcomes({
      {"-", "error: EOF while parsing a value at line 1 column 1"},
      {"-a", "error: invalid number at line 1 column 2"},
      {"- 1", "error: invalid number at line 1 column 2"},
      {"-Infinity", "error: invalid number at line 1 column 2"},
      {"01", "error: invalid number at line 1 column 2"},
      {"00", "error: invalid number at line 1 column 2"},
      {"-01", "error: invalid number at line 1 column 3"},
      {"1.", "error: EOF while parsing a value at line 1 column 2"},
      {"1.a", "error: invalid number at line 1 column 3"},
      {"1.e5", "error: invalid number at line 1 column 3"},
      {"[1.]", "error: invalid number at line 1 column 4"},
      {"1e", "error: EOF while parsing a value at line 1 column 2"},
      {"1e+", "error: EOF while parsing a value at line 1 column 3"},
      {"1E-", "error: EOF while parsing a value at line 1 column 3"},
      {"1e+a", "error: invalid number at line 1 column 4"},
      {"1ea", "error: invalid number at line 1 column 3"},
      {"1e+-1", "error: invalid number at line 1 column 4"},
      {"0x10", "error: trailing characters at line 1 column 2"},
      {"1.5.3", "error: trailing characters at line 1 column 4"},
      {"1e5x", "error: trailing characters at line 1 column 4"},
      {"0e99999999999x", "error: trailing characters at line 1 column 14"},
      // Out of range is reported at the number's last byte ...
      {"1e309", "error: number out of range at line 1 column 5"},
      {"2e308", "error: number out of range at line 1 column 5"},
      {"-1e309", "error: number out of range at line 1 column 6"},
      {"[1e309]", "error: number out of range at line 1 column 6"},
      {"1.7976931348623159e308", "error: number out of range at line 1 column 22"},
      {"1e2147483647", "error: number out of range at line 1 column 12"},
      {"10000000000000000000000e2147483647", "error: number out of range at line 1 column 34"},
      // ... and exponent digits that overflow at the digit that overflows.
      {"1e2147483648", "error: number out of range at line 1 column 12"},
      {"1e21474836470", "error: number out of range at line 1 column 13"},
      {"123e99999999999999 ", "error: number out of range at line 1 column 14"},
      {"1.5e+2147483648", "error: number out of range at line 1 column 15"},
      {"0.1e2147483648", "error: number out of range at line 1 column 14"},
  });
}

TEST(ParseJsonText, StringFaults) {
  expect_outcomes({
      {"\"", "error: EOF while parsing a string at line 1 column 1"},
      {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 3"},
      {"\"a\nb\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at "
       "line 2 column 0"},
      {"\"\\n\x01\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 4"},
      {R"("\x")", "error: invalid escape at line 1 column 3"},
      {R"("\U0041")", "error: invalid escape at line 1 column 3"},
      {R"("\)", "error: EOF while parsing a string at line 1 column 2"},
      {R"("ab\n)", "error: EOF while parsing a string at line 1 column 5"},
      // Fewer than four bytes after the u: the end of the text, quote or not.
      {R"("\u12")", "error: EOF while parsing a string at line 1 column 6"},
      {R"("\u)", "error: EOF while parsing a string at line 1 column 3"},
      // A non-hexadecimal byte among four: reported at the fourth.
      {R"("\u123")", "error: invalid escape at line 1 column 7"},
      {R"("\uG123")", "error: invalid escape at line 1 column 7"},
      {R"("\u12G4")", "error: invalid escape at line 1 column 7"},
      {R"("\uDC00")", "error: lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uDFFF")", "error: lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "error: unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800x")", "error: unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "error: unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800)", "error: EOF while parsing a string at line 1 column 7"},
      {R"("\uD800\)", "error: EOF while parsing a string at line 1 column 8"},
      {R"("\uD800\u00")", "error: EOF while parsing a string at line 1 column 12"},
      {R"("\uD800\uDC0G")", "error: invalid escape at line 1 column 13"},
      {R"("\uD800\u0041")", "error: lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uDBFF\uD800")", "error: lone leading surrogate in hex escape at line 1 column 13"},
      {R"(["\uD800"])", "error: unexpected end of hex escape at line 1 column 9"},
  });
}

// A carriage return takes up a column like any other byte, so CRLF and LF texts agree on the line
// and on columns after the break. In the last row the two characters take four bytes, which puts x
// at column 9 rather than 7.
TEST(ParseJsonText, PositionsCountLineFeedsOnly) {
  expect_outcomes({
      {"\r\r1 x", "error: trailing characters at line 1 column 5"},
      {"[\n1,\n2 x]", "error: expected `,` or `]` at line 3 column 3"},
      {"[\r\n1,\r\n2 x]", "error: expected `,` or `]` at line 3 column 3"},
      {"\n\n\n", "error: EOF while parsing a value at line 4 column 0"},
      {"[1,\n]", "error: trailing comma at line 2 column 1"},
      // Columns count bytes, not characters.
      {"[\"\xc3\xa9\xc3\xa9\" x]", "error: expected `,` or `]` at line 1 column 9"},
  });
}

std::string repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// At most 127 containers may be open at once. The 128th fails at its opening bracket, so the
// outcome is the same whether or not the closing brackets follow.
TEST(ParseJsonText, NestingBudget) {
  std::string deepest = repeated("[", 127) + repeated("]", 127);
  EXPECT_EQ(read_outcome(deepest), deepest);
  EXPECT_EQ(read_outcome(repeated("[", 128)),
            "error: recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(read_outcome(repeated("[", 128) + repeated("]", 128)),
            "error: recursion limit exceeded at line 1 column 128");
  // Arrays and objects share the budget.
  std::string mixed = repeated("{\"a\":[", 63) + "{}" + repeated("]}", 63);
  // 63 pairs of an object and an array make 126 levels, and the innermost {} is the 127th.
  EXPECT_EQ(read_outcome(mixed), mixed);
  // 64 pairs make 128 levels. Each piece is 6 bytes long, so the bracket that goes over the limit
  // is byte 64 * 6 = 384.
  EXPECT_EQ(read_outcome(repeated("{\"a\":[", 64)),
            "error: recursion limit exceeded at line 1 column 384");
  // Closed containers give their budget back.
  std::string siblings = std::string("[") + repeated("[", 126) + repeated("]", 126) + "," +
                         repeated("[", 126) + repeated("]", 126) + "]";
  // Each sibling reaches 1 + 126 = 127 levels. If closing a container did not restore the budget,
  // the second sibling would fail at its first bracket.
  EXPECT_EQ(read_outcome(siblings), siblings);
}

TEST(ParseJsonText, ObjectsKeepTheLastOfRepeatedKeysInByteOrder) {
  expect_outcomes({
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"b":1,"B":2,"a":3,"A":4})", R"({"A":4,"B":2,"a":3,"b":1})"},
      {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
      {"{\"\xc3\xa9\":1,\"z\":2}", "{\"z\":2,\"\xc3\xa9\":1}"},
      {R"({"a":{"y":1,"x":2},"a":{"d":3,"c":4}})", R"({"a":{"c":4,"d":3}})"},
      {R"({"a\u0000":1,"a":2})", R"({"a":2,"a\u0000":1})"},
  });
}

// Objects large enough for the merge passes and for the scratch stacks to
// leave their inline storage, against an ordered map.
TEST(ParseJsonText, LargeShuffledObjectsMatchAnOrderedMap) {
  // The fixed seed makes each run build the same texts, so a failure can be repeated.
  std::mt19937 random(7);
  for (int size : {15, 16, 17, 33, 100, 1000}) {
    std::map<std::string, int> expected;
    std::string text = "{";
    for (int i = 0; i < size; ++i) {
      // There are fewer possible keys than members, so repeats are certain: size 15 draws from 15
      // * 2 / 3 + 1 = 11 keys.
      std::string key = std::string("k") + std::to_string(random() % (size * 2 / 3 + 1));
      int value = static_cast<int>(i);
      // Assigning through operator[] overwrites an earlier entry, which gives the map the same
      // last-one-wins rule as the reader.
      expected[key] = value;
      if (i != 0) text += ',';
      // The value holds an array and an object of its own, so inner containers are read and
      // finished while the outer object's members are still being collected.
      text += "\"" + key + "\":[" + std::to_string(value) + ",{\"n\":" + std::to_string(i) + "}]";
    }
    text += "}";
    std::string compact = "{";
    for (const auto& [key, value] : expected) {
      // Only the opening brace has been written before the first member, so a length above 1 means
      // a comma is needed.
      if (compact.size() > 1) compact += ',';
      compact +=
          "\"" + key + "\":[" + std::to_string(value) + ",{\"n\":" + std::to_string(value) + "}]";
    }
    compact += "}";
    EXPECT_EQ(read_outcome(text), compact) << "size " << size;
  }
}

// The inner array has 199 + 1 = 200 elements and the outer one 9 + 1 = 10. Each inner array is
// completed while earlier elements of the outer one are pending, so mixing up the two levels would
// change the text or the sizes. The input has no whitespace and is therefore its own compact form.
TEST(ParseJsonText, LongArraysInsideArrays) {
  std::string inner = std::string("[") + repeated("1,", 199) + "1]";
  std::string text = std::string("[") + repeated(inner + ",", 9) + inner + "]";
  EXPECT_EQ(read_outcome(text), text);
  Arena arena;
  Result<JsonValue> read = parse_json_text(text, arena);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.value().as_array().size(), 10u);
  for (const JsonValue& element : read.value().as_array()) {
    EXPECT_EQ(element.as_array().size(), 200u);
  }
}

// Tells whether a view's bytes lie within another's. The addresses are compared as integers
// because ordering pointers into unrelated storage with < has no specified result.
bool points_into(std::string_view inner, std::string_view outer) {
  auto address = reinterpret_cast<std::uintptr_t>(inner.data());
  auto start = reinterpret_cast<std::uintptr_t>(outer.data());
  // Both ends are inclusive, so an empty view located just past the last byte still counts as
  // inside.
  return address >= start && address + inner.size() <= start + outer.size();
}

// A caller must keep the text alive as long as the value, since unescaped keys and strings point
// into it. Strings with an escape differ from their source bytes and need storage elsewhere.
TEST(ParseJsonText, StringsWithoutEscapesAreViewsIntoTheText) {
  std::string text = R"({"plain":"value","esc\naped":"a\tb"})";
  Arena arena;
  Result<JsonValue> read = parse_json_text(text, arena);
  ASSERT_TRUE(read.ok());
  JsonObject object = read.value().as_object();
  ASSERT_EQ(object.size(), 2u);
  // The escaped key comes second in the text but first here, because members are sorted by decoded
  // key and e precedes p.
  EXPECT_EQ(object.members()[0].key, "esc\naped");
  EXPECT_FALSE(points_into(object.members()[0].key, text));
  EXPECT_EQ(object.members()[0].value.as_string(), "a\tb");
  EXPECT_FALSE(points_into(object.members()[0].value.as_string(), text));
  EXPECT_EQ(object.members()[1].key, "plain");
  EXPECT_TRUE(points_into(object.members()[1].key, text));
  EXPECT_TRUE(points_into(object.members()[1].value.as_string(), text));
}

TEST(ParseJsonText, DecodedStringsDoNotOverlap) {
  // Each decoded string gives back the unused part of its reservation; the
  // next one must start after it, not over it.
  std::string text = R"(["\u00e9x\n", "\ud83d\ude00\t\t", "\\", {"\"":"\/"}])";
  // The first string shrinks from 9 source bytes to 4 decoded ones, so there is unused room to
  // give back before the next string is decoded. A later string written over an earlier one would
  // show up in this text.
  EXPECT_EQ(read_outcome(text),
            "[\"\xc3\xa9x\\n\",\"\xf0\x9f\x98\x80\\t\\t\",\"\\\\\",{\"\\\"\":\"/\"}]");
}

// Covers nested objects, an array, a decoded string and several number forms, so a larger memory
// layout for values or members may make this fail even though reading still works.
TEST(ParseJsonText, SmallValuesStayInTheArenaInlineBlock) {
  std::string text = R"([{"name":"a.png","url":"/files/a.png","size":12,"title":{"en":"A"}},)"
                     R"({"name":"b\u00e9.png","size":-1.5e3,"tags":[true,false,null]}])";
  Arena arena;
  Result<JsonValue> read = parse_json_text(text, arena);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(arena.heap_bytes(), 0u);
}

// A failed read must rewind the arena to where it stood at the call, not to its start, because
// earlier values may live there. The first read provides such a value.
TEST(ParseJsonText, FailedReadsLeaveNothingInTheArena) {
  Arena arena;
  Result<JsonValue> first = parse_json_text("[1]", arena);
  ASSERT_TRUE(first.ok());
  Arena::Mark before = arena.mark();
  // The fault is the x at the very end, so 2000 objects with decoded strings and arrays have been
  // read by the time the reader has to undo its work.
  std::string text = std::string("[") + repeated("{\"k\\n\":\"v\\t\",\"a\":[1,2,3]},", 2000) + "x]";
  Result<JsonValue> failed = parse_json_text(text, arena);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "expected value");
  EXPECT_EQ(arena.heap_bytes(), 0u);
  Arena::Mark after = arena.mark();
  // Block and cursor are compared separately: the same block with a moved cursor would mean that
  // leftovers of the failed read still take up space.
  EXPECT_EQ(after.block, before.block);
  EXPECT_EQ(after.cursor, before.cursor);
  // The value read before is untouched.
  EXPECT_EQ(testing::compact(first.value()), "[1]");
}

}  // namespace
}  // namespace vespatil::json
