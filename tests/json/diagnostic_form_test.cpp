/*
 * Builds JSON values in memory, without parsing any text, and compares the debug text made from
 * them with literal expected strings. The fixture adds two number shorthands to the shared value
 * builder, and the tests combine these into scalars, arrays, objects and very deep nestings. Each
 * test stands alone, since a new fixture object is made for each one.
 */
#include "json/diagnostic_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>

#include "json/arena.h"
#include "tests/json/test_values.h"

namespace vespatil::json {
namespace {

class DiagnosticForm : public ::testing::Test, protected testing::ValueBuilder {
 protected:
  // Gives a number that prints as a double: 100.0 keeps its fraction, where an integer has none.
  // Pass finite values only.
  static JsonValue number(double value) {
    return JsonValue::number(JsonNumber::from_finite_double(value));
  }
  static JsonValue integer(std::int64_t value) {
    return JsonValue::number(JsonNumber::from_signed(value));
  }
};

TEST_F(DiagnosticForm, Scalars) {
  EXPECT_EQ(diagnostic_form(JsonValue::null()), "Null");
  EXPECT_EQ(diagnostic_form(JsonValue::boolean(true)), "Bool(true)");
  EXPECT_EQ(diagnostic_form(JsonValue::boolean(false)), "Bool(false)");
  EXPECT_EQ(diagnostic_form(integer(0)), "Number(0)");
  EXPECT_EQ(diagnostic_form(integer(std::numeric_limits<std::int64_t>::min())),
            "Number(-9223372036854775808)");
  // This maximum is beyond the signed range, so the integer shorthand cannot make it.
  EXPECT_EQ(diagnostic_form(JsonValue::number(
                JsonNumber::from_unsigned(std::numeric_limits<std::uint64_t>::max()))),
            "Number(18446744073709551615)");
  EXPECT_EQ(diagnostic_form(number(100.0)), "Number(100.0)");
  EXPECT_EQ(diagnostic_form(number(1.5e-7)), "Number(1.5e-7)");
  EXPECT_EQ(diagnostic_form(JsonValue::string("")), "String(\"\")");
  EXPECT_EQ(diagnostic_form(JsonValue::string("it's \"x\"\n")), "String(\"it's \\\"x\\\"\\n\")");
  // The bytes C2 A0 encode U+00A0, which is printed as an escaped code point and not as raw bytes.
  EXPECT_EQ(diagnostic_form(JsonValue::string("\xc2\xa0")), "String(\"\\u{a0}\")");
}

TEST_F(DiagnosticForm, Arrays) {
  EXPECT_EQ(diagnostic_form(array({})), "Array []");
  EXPECT_EQ(diagnostic_form(
                array({integer(1), number(2.5), JsonValue::null(), JsonValue::boolean(true)})),
            "Array [Number(1), Number(2.5), Null, Bool(true)]");
  EXPECT_EQ(diagnostic_form(array({array({}), array({JsonValue::string("a")})})),
            "Array [Array [], Array [String(\"a\")]]");
}

TEST_F(DiagnosticForm, ObjectsListMembersInKeyOrderWithQuotedKeys) {
  EXPECT_EQ(diagnostic_form(object({})), "Object {}");
  JsonValue value = object({
      {"name", JsonValue::string("a.txt")},
      {"Size", integer(-3)},
      {"tab\there", object({})},
      {"list", array({JsonValue::null(), object({{"k", JsonValue::boolean(false)}})})},
  });
  // Keys sort by byte, so the capital S (0x53) comes before l (0x6C), whatever order they were
  // given in.
  EXPECT_EQ(diagnostic_form(value),
            "Object {\"Size\": Number(-3), \"list\": Array [Null, Object {\"k\": Bool(false)}], "
            "\"name\": String(\"a.txt\"), \"tab\\there\": Object {}}");
}

TEST_F(DiagnosticForm, NestingFarDeeperThanAnyReadValue) {
  EXPECT_EQ(diagnostic_form(nested(integer(7), 2)),
            "Array [Object {\"k\": Array [Object {\"k\": Number(7)}]}]");

  // A million levels, then a sibling after all of them close.
  constexpr std::size_t pairs = 500000;
  // Each pair adds an array and an object. The trailing sibling shows that the outermost array is
  // resumed correctly once everything inside it has closed.
  std::string text = diagnostic_form(array({nested(JsonValue::null(), pairs), integer(1)}));
  std::string expected = "Array [";
  for (std::size_t i = 0; i < pairs; ++i) expected += "Array [Object {\"k\": ";
  expected += "Null";
  for (std::size_t i = 0; i < pairs; ++i) expected += "}]";
  expected += ", Number(1)]";
  // The text is 11,000,023 bytes: 22 for each pair and 23 around them. Sizes must match first,
  // because mismatch reads as many bytes from the expected text as this one has.
  ASSERT_EQ(text.size(), expected.size());
  auto difference = std::mismatch(text.begin(), text.end(), expected.begin()).first;
  EXPECT_EQ(difference, text.end()) << "differs at byte " << (difference - text.begin());
}

}  // namespace
}  // namespace vespatil::json
