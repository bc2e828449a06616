// The value cursor steps through a value as the scanner steps through its
// text, and opens no more containers than its bound.
#include "json/value_cursor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "json/arena.h"
#include "json/number_text.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/value.h"

namespace vespatil::json {
namespace {

// A trace of every step a reader takes through the value at the cursor of
// `source`, stepping into containers down to `open` levels and taking deeper
// values whole, as the file-object reader does.
template <class Source>
void trace(Source& source, Arena& arena, int open, std::string& steps) {
  switch (source.peek_kind()) {
    case JsonKind::null:
      source.read_null();
      steps += "null ";
      return;
    case JsonKind::boolean:
      steps += source.read_boolean() ? "true " : "false ";
      return;
    case JsonKind::number:
      steps += number_text(source.read_number()) + " ";
      return;
    case JsonKind::string:
      steps += "\"" + std::string(source.read_string(arena)) + "\" ";
      return;
    case JsonKind::array:
      if (open == 0) {
        steps += "whole-array(" + std::to_string(read_json_value(source, arena).as_array().size()) +
                 ") ";
        return;
      }
      steps += "[ ";
      if (source.begin_array()) {
        do {
          trace(source, arena, open - 1, steps);
        } while (source.more_elements());
      }
      steps += "] ";
      return;
    case JsonKind::object:
      if (open == 0) {
        source.skip_value();
        steps += "skipped-object ";
        return;
      }
      steps += "{ ";
      if (source.begin_object()) {
        do {
          steps += std::string(source.read_key(arena)) + ": ";
          trace(source, arena, open - 1, steps);
        } while (source.more_members());
      }
      steps += "} ";
      return;
  }
}

TEST(ValueCursor, StepsLikeTheScannerOverTheSameText) {
  const char* texts[] = {
      "null",
      "[]",
      "{}",
      R"([1,-2,2.5,"a",true,false,null])",
      R"({"a":{"b":[1,{}],"c":[]},"d":"x"})",
      R"([[[[1]]],{"k":{"k":{"k":{"k":2}}}}])",
  };
  for (std::string_view text : texts) {
    Arena arena;
    Result<JsonValue> value = parse_json_text(text, arena);
    ASSERT_TRUE(value.ok()) << text;
    std::string through_text;
    std::string through_value;
    Scanner scanner(text);
    trace(scanner, arena, 3, through_text);
    ValueCursor<3> cursor(value.value());
    trace(cursor, arena, 3, through_value);
    ASSERT_FALSE(scanner.failed()) << text;
    // Keys come out of a value in key order; these texts list them so.
    EXPECT_EQ(through_value, through_text) << text;
  }
}

TEST(ValueCursor, MatchesKeyTokensAndRewinds) {
  Arena arena;
  Result<JsonValue> value = parse_json_text(R"({"a":1,"b":2,"c":3})", arena);
  ASSERT_TRUE(value.ok());
  ValueCursor<1> cursor(value.value());
  ASSERT_TRUE(cursor.begin_object());
  EXPECT_FALSE(cursor.match_key_token(KeyToken::of("b")));
  ASSERT_TRUE(cursor.match_key_token(KeyToken::of("a")));
  EXPECT_EQ(cursor.read_number().as_unsigned(), 1u);
  ValueCursor<1>::Mark after_a = cursor.mark();
  ASSERT_TRUE(cursor.match_key_token_after_comma(KeyToken::of("b")));
  EXPECT_EQ(cursor.read_number().as_unsigned(), 2u);
  EXPECT_FALSE(cursor.match_key_token_after_comma(KeyToken::of("d")));
  cursor.rewind(after_a);
  ASSERT_TRUE(cursor.more_members());
  EXPECT_EQ(cursor.read_key(arena), "b");
  ASSERT_TRUE(cursor.more_members());
  EXPECT_EQ(cursor.read_key(arena), "c");
  EXPECT_FALSE(cursor.more_members());
}

TEST(ValueCursor, OpeningPastItsBoundFailsLoudly) {
  Arena arena;
  Result<JsonValue> value = parse_json_text(R"({"a":[{"b":1}]})", arena);
  ASSERT_TRUE(value.ok());
  ValueCursor<2> cursor(value.value());
  ASSERT_TRUE(cursor.begin_object());
  EXPECT_EQ(cursor.read_key(arena), "a");
  ASSERT_TRUE(cursor.begin_array());
  EXPECT_THROW(cursor.begin_object(), std::logic_error);
  // Empty containers open nothing, so they never reach the bound.
  Result<JsonValue> empty = parse_json_text(R"([[[]],{}])", arena);
  ASSERT_TRUE(empty.ok());
  ValueCursor<2> shallow(empty.value());
  ASSERT_TRUE(shallow.begin_array());
  ASSERT_TRUE(shallow.begin_array());
  EXPECT_FALSE(shallow.begin_array());
  EXPECT_FALSE(shallow.more_elements());
  ASSERT_TRUE(shallow.more_elements());
  EXPECT_FALSE(shallow.begin_object());
  EXPECT_FALSE(shallow.more_elements());
}

}  // namespace
}  // namespace vespatil::json
