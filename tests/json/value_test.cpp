/*
 * Pins down how numbers, value handles and objects behave when built directly in code, without
 * parsing any text. The number and handle tests build a value and read it back through its
 * accessors. The object tests pass a list of members to make_object and look at the resulting key
 * order, at lookups through find, and at what the call leaves behind in the arena.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "json/arena.h"

namespace vespatil::json {
namespace {

TEST(JsonNumber, NonNegativeSignedBecomesUnsigned) {
  EXPECT_TRUE(JsonNumber::from_signed(0).is_unsigned());
  EXPECT_TRUE(JsonNumber::from_signed(5).is_unsigned());
  EXPECT_EQ(JsonNumber::from_signed(5).as_unsigned(), 5u);
  // The minimum has no positive counterpart in 64 signed bits, so it shows that negative integers
  // are kept signed and not stored as a magnitude with a sign.
  JsonNumber smallest = JsonNumber::from_signed(std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(smallest.is_negative_integer());
  EXPECT_EQ(smallest.as_signed(), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonValue, KindsRoundTripThroughTheHandle) {
  EXPECT_TRUE(JsonValue().is_null());
  EXPECT_TRUE(JsonValue::boolean(true).as_boolean());
  EXPECT_FALSE(JsonValue::boolean(false).as_boolean());
  JsonValue number = JsonValue::number(JsonNumber::from_finite_double(-2.5));
  ASSERT_TRUE(number.is_number());
  EXPECT_TRUE(number.as_number().is_double());
  EXPECT_EQ(number.as_number().as_double(), -2.5);
  JsonValue negative = JsonValue::number(JsonNumber::from_signed(-7));
  EXPECT_EQ(negative.as_number().as_signed(), -7);
  // A bare literal is read as a C string and ends at its first NUL, leaving only "h". The view
  // below carries an explicit length, so all three bytes must survive.
  EXPECT_EQ(JsonValue::string("h\0i").as_string(), std::string_view("h\0i", 1));
  std::string_view with_nul("a\0b", 3);
  EXPECT_EQ(JsonValue::string(with_nul).as_string(), with_nul);
  JsonValue elements[2] = {JsonValue::boolean(true), JsonValue()};
  EXPECT_EQ(JsonValue::array(elements).as_array().size(), 2u);
}

TEST(JsonFromDouble, NonFiniteBecomesNull) {
  EXPECT_TRUE(json_from_double(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_TRUE(json_from_double(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(json_from_double(-std::numeric_limits<double>::infinity()).is_null());
  JsonValue zero = json_from_double(-0.0);
  ASSERT_TRUE(zero.is_number());
  // -0.0 == 0.0 is true, so only the sign bit can show that the negative zero was kept.
  EXPECT_TRUE(std::signbit(zero.as_number().as_double()));
}

// Lists the keys in the object's own iteration order, without sorting, so callers can check that
// order. The views borrow the key bytes and must not outlive them.
std::vector<std::string_view> keys_of(JsonObject object) {
  std::vector<std::string_view> keys;
  for (const JsonMember& member : object) keys.push_back(member.key);
  return keys;
}

// Seven members shrink to five, as the three "b" entries collapse into the one holding 3. "B"
// (0x42) precedes "b" (0x62), and a prefix precedes the longer "ba". With signed chars the byte
// 0xC3 would be negative and sort before the ASCII letters.
TEST(MakeObject, SortsByUnsignedBytesAndLastDuplicateWins) {
  std::vector<JsonMember> members = {
      {"b", JsonValue::number(JsonNumber::from_unsigned(1))},
      {"\xc3\xa9", JsonValue()},  // é sorts after every ASCII key
      {"B", JsonValue()},
      {"b", JsonValue::number(JsonNumber::from_unsigned(2))},
      {"", JsonValue()},
      {"ba", JsonValue()},
      {"b", JsonValue::number(JsonNumber::from_unsigned(3))},
  };
  Arena arena;
  JsonObject object = make_object(members, arena);
  EXPECT_EQ(keys_of(object), (std::vector<std::string_view>{"", "B", "b", "ba", "\xc3\xa9"}));
  const JsonValue* b = object.find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->as_number().as_unsigned(), 3u);
  // A missing key gives a null pointer, while the empty string is an ordinary key that can be
  // found.
  EXPECT_EQ(object.find("c"), nullptr);
  EXPECT_NE(object.find(""), nullptr);
}

TEST(MakeObject, SortedInputIsKeptAsIs) {
  Arena arena;
  std::vector<JsonMember> members = {{"a", JsonValue()}, {"b", JsonValue()}};
  JsonObject object = make_object(members, arena);
  // Equal pointers show that the object refers to the caller's storage and not to a copy, so the
  // vector must outlive the object.
  EXPECT_EQ(object.members().data(), members.data());
  EXPECT_EQ(object.size(), 2u);
  EXPECT_TRUE(make_object({}, arena).empty());
}

TEST(MakeObject, LeavesTheArenaAsItFoundIt) {
  // Out of order, in order, and enough members for the scratch to need a
  // heap block of its own.
  constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
  std::vector<JsonMember> reversed;
  // The decrement happens in the test, so the body sees 25 down to 0 and the unsigned index never
  // wraps inside it. The keys run from "z" to "a".
  for (std::size_t i = letters.size(); i-- > 0;)
    reversed.push_back({letters.substr(i, 1), JsonValue()});
  // Equal keys throughout, so this case also has duplicates to drop.
  std::vector<JsonMember> many(5000, JsonMember{"same", JsonValue()});
  std::vector<JsonMember> sorted = {{"a", JsonValue()}, {"b", JsonValue()}};
  for (std::vector<JsonMember>* members : {&reversed, &many, &sorted}) {
    Arena arena;
    // Marks the arena's current position. A char needs no alignment padding, so the next one-byte
    // allocation lands at before + 1 only if make_object gave back all it took.
    char* before = arena.allocate_array<char>(1);
    make_object(*members, arena);
    // The next byte is the one right after the last allocation before.
    EXPECT_EQ(arena.allocate_array<char>(1), before + 1);
  }
}

}  // namespace
}  // namespace vespatil::json
