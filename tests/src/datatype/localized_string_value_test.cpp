// The value operations of localized texts and maps: from_json reads the
// value's compact text with the file-object reader, to_json reads the
// writer's text back.
#include "src/datatype/localized_string_value.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/value.h"
#include "src/datatype/file_list_messages.h"
#include "tests/src/datatype/reading.h"

namespace vespatil::filelist {
namespace {

namespace m = messages;
using testing::compact;
using testing::parse;

std::string string_error(std::string_view found) {
  return std::string(m::invalid_type) + std::string(found) + std::string(m::expected) +
         std::string(m::expected_string);
}

struct Case {
  std::string_view input;
  std::string expected;  // to_json's text of what was read, or the message
};

TEST(LocalizedStringValue, FromJsonTakesAnObjectOrAPairAndToJsonGivesBothKeys) {
  const Case cases[] = {
      {R"({"direction":"rtl","value":"v"})", R"({"direction":"rtl","value":"v"})"},
      {R"({"value":"v","direction":"rtl","other":[1]})", R"({"direction":"rtl","value":"v"})"},
      {R"({"value":"a\"\u00e9\u0001"})", R"({"direction":"","value":"a\"é\u0001"})"},
      {"{}", R"({"direction":"","value":""})"},
      {R"(["ltr","v"])", R"({"direction":"ltr","value":"v"})"},
      {R"(["ltr"])", R"({"direction":"ltr","value":""})"},
      {R"({"value":5})", string_error("integer `5`")},
      {R"(["",null])", string_error(m::found_null)},
      {R"(["","",""])", std::string(m::invalid_length) + "3" + std::string(m::expected) +
                            std::string(m::expected_fewer_elements)},
      {"1.5", std::string(m::invalid_type) + "floating point `1.5`" + std::string(m::expected) +
                  std::string(m::expected_localized_string)},
  };
  for (const Case& c : cases) {
    json::Arena arena;
    auto text = LocalizedStringValue::from_json(parse(c.input, arena), arena);
    if (!text) {
      EXPECT_EQ(text.error().line, 0u) << c.input;
      EXPECT_EQ(text.error().message, c.expected) << c.input;
      continue;
    }
    json::JsonValue value = text.value().to_json(arena);
    ASSERT_TRUE(value.is_object());
    ASSERT_EQ(value.as_object().size(), 2u);
    EXPECT_EQ(value.as_object().members()[0].key, "direction");
    EXPECT_EQ(value.as_object().members()[1].key, "value");
    EXPECT_EQ(compact(value), c.expected) << c.input;
    json::OutputBuffer written;
    text.value().write_json(written);
    EXPECT_EQ(written.view(), c.expected) << c.input;
  }
}

// A value built in code need not be in key order nor free of repeats: it
// reads as its text does, the last repeat counting.
TEST(LocalizedStringValue, AValueBuiltInCodeReadsAsItsText) {
  json::Arena arena;
  std::vector<json::JsonMember> members = {{"value", json::JsonValue::string("first")},
                                           {"direction", json::JsonValue::string("d")},
                                           {"value", json::JsonValue::string("last")}};
  auto text = LocalizedStringValue::from_json(
      json::JsonValue::object(json::make_object(members, arena)), arena);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value().direction, "d");
  EXPECT_EQ(text.value().value, "last");
}

TEST(LocalizedMap, FromJsonReadsInCodeOrderAndToJsonWritesEveryEntry) {
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"fr":["","m"],"de":{"value":"h","direction":"ltr"}})",
       R"({"de":{"direction":"ltr","value":"h"},"fr":{"direction":"","value":"m"}})"},
      {R"({"fr":["a","b","c"],"de":{"value":1}})", string_error("integer `1`")},
      {R"({"en":true})", std::string(m::invalid_type) + std::string(m::found_true) +
                             std::string(m::expected) + std::string(m::expected_localized_string)},
  };
  for (const Case& c : cases) {
    json::Arena arena;
    auto map = LocalizedMap::from_json(parse(c.input, arena).as_object(), arena);
    if (!map) {
      EXPECT_EQ(map.error().line, 0u) << c.input;
      EXPECT_EQ(map.error().message, c.expected) << c.input;
      continue;
    }
    json::JsonValue value = map.value().to_json(arena);
    EXPECT_EQ(compact(value), c.expected) << c.input;
    auto again = LocalizedMap::from_json(value.as_object(), arena);
    ASSERT_TRUE(again.ok()) << c.input;
    EXPECT_EQ(compact(again.value().to_json(arena)), c.expected) << c.input;
  }
}

// Codes are kept exactly as written (no case folding, no regional fallback),
// in ascending byte order.
TEST(LocalizedMap, KeepsEachCodeExactlyInByteOrder) {
  json::Arena arena;
  auto map = LocalizedMap::from_json(
      parse(R"({"en":["","lower"],"EN":["","upper"],"":["","none"],"en-US":["","us"]})", arena)
          .as_object(),
      arena);
  ASSERT_TRUE(map.ok());
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  for (const LocalizedEntry& entry : map.value())
    entries.emplace_back(entry.language, entry.text.value);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string_view, std::string_view>>{
                         {"", "none"}, {"EN", "upper"}, {"en", "lower"}, {"en-US", "us"}}));
}

}  // namespace
}  // namespace vespatil::filelist
