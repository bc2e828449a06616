// The rule of each kind of named member over the value at a scanner's
// cursor, the message of a broken rule, what null gives each named key, and
// which broken rule of an object is the one reported.
#include "src/datatype/member_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/arena.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/scanner.h"
#include "src/datatype/file_list_item.h"
#include "src/datatype/file_list_messages.h"
#include "src/datatype/file_object_reader.h"
#include "tests/src/datatype/reading.h"

namespace vespatil::filelist {
namespace {

namespace m = messages;

std::string type_error(std::string_view found, std::string_view expected) {
  return std::string(m::invalid_type) + std::string(found) + std::string(m::expected) +
         std::string(expected);
}

// What reading `text` into a target of type T gives: "=" and the value
// taken ("=absent" for an empty optional), or the message of the broken
// rule. The value must be consumed whole either way.
template <class T>
std::string outcome(std::string_view text) {
  testing::RulesReading reading(text);
  T target{};
  bool kept = reading.rules.read(target);
  reading.expect_read_whole();
  if (!kept) return reading.rules.failure().to_error().message;
  if constexpr (std::is_same_v<T, bool>) {
    return target ? "=true" : "=false";
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return "=" + std::string(target);
  } else if constexpr (std::is_same_v<T, std::optional<std::string_view>>) {
    return target ? "=" + std::string(*target) : "=absent";
  } else {
    return target ? "=" + std::to_string(*target) : "=absent";
  }
}

struct RuleCase {
  std::string_view input;
  std::string expected;
};

TEST(MemberRules, ABooleanTakesOnlyABoolean) {
  const RuleCase cases[] = {
      {"true", "=true"},
      {"false", "=false"},
      {"null", type_error(m::found_null, m::expected_boolean)},
      {"0", type_error("integer `0`", m::expected_boolean)},
      {R"("true")", type_error(R"(string "true")", m::expected_boolean)},
      {"[true]", type_error(m::found_array, m::expected_boolean)},
      {R"({"a":true})", type_error(m::found_object, m::expected_boolean)},
  };
  for (const RuleCase& c : cases) EXPECT_EQ(outcome<bool>(c.input), c.expected) << c.input;
}

TEST(MemberRules, ATextTakesAStringAndAnOptionalTextNullToo) {
  const RuleCase texts[] = {
      {R"("a.png")", "=a.png"},
      {R"("")", "="},
      {R"("a\"b")", "=a\"b"},
      {"null", type_error(m::found_null, m::expected_string)},
      {"true", type_error(m::found_true, m::expected_string)},
      {"-2.5", type_error("floating point `-2.5`", m::expected_string)},
      {R"(["a"])", type_error(m::found_array, m::expected_string)},
  };
  for (const RuleCase& c : texts) {
    EXPECT_EQ(outcome<std::string_view>(c.input), c.expected) << c.input;
    std::string optional = c.input == "null" ? "=absent" : c.expected;
    EXPECT_EQ(outcome<std::optional<std::string_view>>(c.input), optional) << c.input;
  }
}

TEST(MemberRules, AnOptionalIntegerTakesEverySignedSixtyFourBitValue) {
  const RuleCase cases[] = {
      {"0", "=0"},
      {"-1", "=-1"},
      {"null", "=absent"},
      {"9223372036854775807", "=9223372036854775807"},
      {"-9223372036854775808", "=-9223372036854775808"},
      // Past the largest: the type is right and the value is not.
      {"9223372036854775808", std::string(m::invalid_value) + "integer `9223372036854775808`" +
                                  std::string(m::expected) + std::string(m::expected_i64)},
      {"18446744073709551615", std::string(m::invalid_value) + "integer `18446744073709551615`" +
                                   std::string(m::expected) + std::string(m::expected_i64)},
      {"1.0", type_error("floating point `1.0`", m::expected_i64)},
      {"1e3", type_error("floating point `1000.0`", m::expected_i64)},
      {"false", type_error(m::found_false, m::expected_i64)},
      {R"("3")", type_error(R"(string "3")", m::expected_i64)},
      {"{}", type_error(m::found_object, m::expected_i64)},
  };
  for (const RuleCase& c : cases) {
    EXPECT_EQ(outcome<std::optional<std::int64_t>>(c.input), c.expected) << c.input;
  }
}

// The contract's own wording, written out.
TEST(RuleFailure, EachKindGivesItsMessageWithoutAPosition) {
  json::JsonValue five = json::JsonValue::number(json::JsonNumber::from_unsigned(5));
  struct Case {
    RuleFailure failure;
    std::string_view expected;
  };
  const Case cases[] = {
      {RuleFailure::type(five, "a string"), "invalid type: integer `5`, expected a string"},
      {RuleFailure::value(five, "i64"), "invalid value: integer `5`, expected i64"},
      {RuleFailure::type(json::JsonValue::string("x\"y"), "a boolean"),
       R"(invalid type: string "x\"y", expected a boolean)"},
      {RuleFailure::length(3, "fewer elements in array"),
       "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.failure);
    json::JsonError error = c.failure.to_error();
    EXPECT_EQ(error.message, c.expected);
    EXPECT_EQ(error.line, 0u);
    EXPECT_EQ(json::error_text(error), c.expected);
  }
  EXPECT_FALSE(RuleFailure::none());
}

// One slot a key: a later record of a key replaces its earlier one, and the
// first broken key in key order is reported whatever the order of records.
TEST(RuleFailures, TheFirstBrokenKeyInKeyOrderIsReported) {
  json::JsonValue null = json::JsonValue::null();
  RuleFailure at_one = RuleFailure::type(null, "one");
  RuleFailure at_three = RuleFailure::type(null, "three");

  RuleFailures<4> failures;
  EXPECT_FALSE(failures.first());
  failures.record(3, at_three);
  failures.record(1, at_one);
  EXPECT_EQ(failures.first().expected, "one");
  failures.record(1, /*kept=*/true, at_one);
  EXPECT_EQ(failures.first().expected, "three");
  failures.record(1, RuleFailure::type(null, "one again"));
  EXPECT_EQ(failures.first().expected, "one again");
  failures.clear(1);
  failures.record(3, RuleFailure::none());
  EXPECT_FALSE(failures.first());
  // A key past the table is no slot: nothing is kept.
  failures.record(4, at_one);
  EXPECT_FALSE(failures.first());
}

// What `"key":null` gives each named key, read as a file object after a
// present value: the booleans and the name refuse it, every other member is
// then absent again.
TEST(MemberRules, NullGivesEachNamedKeyAbsentOrItsTypeError) {
  const std::string refused_boolean = type_error(m::found_null, m::expected_boolean);
  const std::string refused_string = type_error(m::found_null, m::expected_string);
  const std::string map = R"({"en":["","t"]})";
  struct Case {
    std::string_view key;
    std::string present;
    std::string expected;  // empty when null is taken
  };
  const Case cases[] = {
      {"accepted", "true", refused_boolean},
      {"alt_text", map, ""},
      {"attribution", map, ""},
      {"content", R"("c")", ""},
      {"description", map, ""},
      {"file_id", R"("f")", ""},
      {"index", "1", ""},
      {"last_modified", "2", ""},
      {"name", R"("n")", refused_string},
      {"path", R"("p")", ""},
      {"renderer", R"("r")", ""},
      {"selected", "true", refused_boolean},
      {"size", "3", ""},
      {"status", R"("s")", ""},
      {"title", map, ""},
      {"type", R"("t")", ""},
      {"url", R"("u")", ""},
  };
  json::OutputBuffer empty;
  FileListItem().write_json(empty);
  for (const Case& c : cases) {
    std::string key = "\"" + std::string(c.key) + "\":";
    std::string text = "{" + key + c.present + "," + key + "null}";
    json::Arena arena;
    json::Scanner scanner(text);
    FileListItem item;
    std::optional<json::JsonError> error = read_file_object(scanner, arena, item);
    ASSERT_FALSE(scanner.failed()) << text;
    EXPECT_EQ(error ? error->message : "", c.expected) << text;
    if (error) continue;
    json::OutputBuffer written;
    item.write_json(written);
    EXPECT_EQ(written.view(), empty.view()) << text;
  }
}

}  // namespace
}  // namespace vespatil::filelist
