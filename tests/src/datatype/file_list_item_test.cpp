// Reading a file object out of a JSON value and writing it back.
#include "src/datatype/file_list_item.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/arena.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "src/datatype/file_object_schema.h"
#include "tests/src/datatype/reading.h"
#include "tests/src/entry_calls.h"

namespace vespatil::filelist {
namespace {

using testing::compact;
using testing::complete_object;
using testing::parse;

// The text of reading `text` as a file object and writing it back, or the
// reading error's text.
std::string round_trip(std::string_view text) {
  json::Arena arena;
  auto item = FileListItem::from_json(parse(text, arena), arena);
  if (!item) {
    EXPECT_EQ(item.error().line, 0u) << "errors of a record read carry no position";
    return "error: " + json::error_text(item.error());
  }
  return compact(item.value().to_json(arena));
}

struct ReadCase {
  const char* input;
  const char* expected;  // the written object, or "error: " and the message
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.input;
}

class ReadFailure : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFailure, GivesTheMessageAlone) {
  EXPECT_EQ(round_trip(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    NotAnObject, ReadFailure,
    ::testing::Values(
        ReadCase{R"("a")", R"(error: invalid type: string "a", expected struct FileListItem)"},
        ReadCase{"[]", "error: invalid type: sequence, expected struct FileListItem"},
        ReadCase{"null", "error: invalid type: null, expected struct FileListItem"},
        ReadCase{"7", "error: invalid type: integer `7`, expected struct FileListItem"}));

INSTANTIATE_TEST_SUITE_P(
    PlainMembers, ReadFailure,
    ::testing::Values(
        ReadCase{R"({"name":null})", "error: invalid type: null, expected a string"},
        ReadCase{R"({"name":3})", "error: invalid type: integer `3`, expected a string"},
        ReadCase{R"({"accepted":"true"})",
                 R"(error: invalid type: string "true", expected a boolean)"},
        ReadCase{R"({"accepted":1})", "error: invalid type: integer `1`, expected a boolean"},
        ReadCase{R"({"accepted":null})", "error: invalid type: null, expected a boolean"},
        ReadCase{R"({"selected":{}})", "error: invalid type: map, expected a boolean"},
        ReadCase{R"({"content":1})", "error: invalid type: integer `1`, expected a string"},
        ReadCase{R"({"file_id":false})", "error: invalid type: boolean `false`, expected a string"},
        ReadCase{R"({"path":[]})", "error: invalid type: sequence, expected a string"},
        ReadCase{R"({"renderer":{}})", "error: invalid type: map, expected a string"},
        ReadCase{R"({"status":2.5})",
                 "error: invalid type: floating point `2.5`, expected a string"},
        ReadCase{R"({"type":-1})", "error: invalid type: integer `-1`, expected a string"},
        ReadCase{R"({"url":true})", "error: invalid type: boolean `true`, expected a string"}));

INSTANTIATE_TEST_SUITE_P(
    IntegerMembers, ReadFailure,
    ::testing::Values(
        ReadCase{R"({"size":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
        ReadCase{R"({"size":"1024"})", R"(error: invalid type: string "1024", expected i64)"},
        ReadCase{R"({"size":9223372036854775808})",
                 "error: invalid value: integer `9223372036854775808`, expected i64"},
        ReadCase{R"({"index":18446744073709551615})",
                 "error: invalid value: integer `18446744073709551615`, expected i64"},
        ReadCase{R"({"size":18446744073709551616})",
                 "error: invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        ReadCase{R"({"last_modified":-9223372036854775809})",
                 "error: invalid type: floating point `-9.223372036854776e+18`, expected i64"},
        ReadCase{R"({"index":-0})", "error: invalid type: floating point `-0.0`, expected i64"},
        ReadCase{R"({"index":10.0})", "error: invalid type: floating point `10.0`, expected i64"},
        ReadCase{R"({"size":1E2})", "error: invalid type: floating point `100.0`, expected i64"},
        ReadCase{R"({"size":1e300})", "error: invalid type: floating point `1e+300`, expected i64"},
        ReadCase{R"({"last_modified":true})", "error: invalid type: boolean `true`, expected i64"},
        ReadCase{R"({"size":{}})", "error: invalid type: map, expected i64"},
        ReadCase{R"({"size":[1]})", "error: invalid type: sequence, expected i64"}));

INSTANTIATE_TEST_SUITE_P(
    LocalizedMembers, ReadFailure,
    ::testing::Values(
        ReadCase{R"({"title":"Report"})",
                 R"(error: invalid type: string "Report", expected a map)"},
        ReadCase{R"({"title":[]})", "error: invalid type: sequence, expected a map"},
        ReadCase{R"({"alt_text":5})", "error: invalid type: integer `5`, expected a map"},
        ReadCase{R"({"attribution":false})",
                 "error: invalid type: boolean `false`, expected a map"},
        ReadCase{R"({"title":{"en":"x"}})",
                 R"(error: invalid type: string "x", expected struct LocalizedStringValue)"},
        ReadCase{R"({"description":{"en":null}})",
                 "error: invalid type: null, expected struct LocalizedStringValue"},
        ReadCase{R"({"title":{"en":7}})",
                 "error: invalid type: integer `7`, expected struct LocalizedStringValue"},
        ReadCase{R"({"title":{"en":{"direction":null}}})",
                 "error: invalid type: null, expected a string"},
        ReadCase{R"({"title":{"en":{"value":false}}})",
                 "error: invalid type: boolean `false`, expected a string"},
        ReadCase{R"({"title":{"en":["a",1]}})",
                 "error: invalid type: integer `1`, expected a string"},
        ReadCase{R"({"title":{"en":[null]}})", "error: invalid type: null, expected a string"},
        ReadCase{R"({"title":{"en":["a","b","c"]}})",
                 "error: invalid length 3, expected fewer elements in array"},
        ReadCase{R"({"title":{"en":["a","b",1,2,3]}})",
                 "error: invalid length 5, expected fewer elements in array"},
        // Elements are examined in order before the length counts.
        ReadCase{R"({"title":{"en":[1,"b","c"]}})",
                 "error: invalid type: integer `1`, expected a string"},
        ReadCase{R"({"title":{"en":["a",[],"c"]}})",
                 "error: invalid type: sequence, expected a string"}));

// The first failing key in ascending byte order is the one reported, whatever
// the order in the text.
INSTANTIATE_TEST_SUITE_P(
    KeyOrder, ReadFailure,
    ::testing::Values(ReadCase{R"({"size":"x","accepted":0})",
                               "error: invalid type: integer `0`, expected a boolean"},
                      ReadCase{R"({"url":1,"Name":2,"type":3})",
                               "error: invalid type: integer `3`, expected a string"},
                      ReadCase{R"({"title":{"b":{"value":1},"a":{"value":2}}})",
                               "error: invalid type: integer `2`, expected a string"},
                      ReadCase{R"({"title":{"en":{"value":1,"direction":2}}})",
                               "error: invalid type: integer `2`, expected a string"},
                      ReadCase{R"({"title":5,"alt_text":6,"name":null})",
                               "error: invalid type: integer `6`, expected a map"}));

// Texts in messages are quoted with backslash escapes; printable characters
// other than the quote and the backslash stay as they are.
INSTANTIATE_TEST_SUITE_P(
    QuotedTexts, ReadFailure,
    ::testing::Values(
        ReadCase{R"({"accepted":"a\"b\\c\nd\te\r"})",
                 R"(error: invalid type: string "a\"b\\c\nd\te\r", expected a boolean)"},
        ReadCase{
            R"({"accepted":"it's caf\u00e9 ✓"})",
            "error: invalid type: string \"it's caf\xC3\xA9 \xE2\x9C\x93\", expected a boolean"},
        ReadCase{
            R"({"accepted":"\u0000\u001b\u00a0\u00ad\u2028"})",
            R"(error: invalid type: string "\0\u{1b}\u{a0}\u{ad}\u{2028}", expected a boolean)"},
        ReadCase{R"({"size":"e\u0301"})",
                 R"(error: invalid type: string "e\u{301}", expected i64)"},
        ReadCase{R"({"title":{"en":""}})",
                 R"(error: invalid type: string "", expected struct LocalizedStringValue)"}));

class ReadSuccess : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSuccess, WritesTheCompleteObject) {
  EXPECT_EQ(round_trip(GetParam().input), GetParam().expected);
}

const std::string empty_object = complete_object();
const std::string content_empty = complete_object({{"content", "\"\""}});
const std::string every_member = complete_object({
    {"accepted", "true"},
    {"alt_text", R"({"en":{"direction":"ltr","value":"alt"}})"},
    {"attribution", R"({"":{"direction":"","value":"anon"}})"},
    {"content", R"("body")"},
    {"description", R"({"fr":{"direction":"ltr","value":"desc"}})"},
    {"file_id", R"("f1")"},
    {"index", "3"},
    {"last_modified", "1700000000"},
    {"name", R"("a.png")"},
    {"path", R"("/tmp/a.png")"},
    {"renderer", R"("image")"},
    {"selected", "true"},
    {"size", "1024"},
    {"status", R"("uploaded")"},
    {"title", R"({"de":{"direction":"ltr","value":"Bericht"}})"},
    {"type", R"("image/png")"},
    {"url", R"("https://x/a.png")"},
});

INSTANTIATE_TEST_SUITE_P(
    Defaults, ReadSuccess,
    ::testing::Values(
        ReadCase{"{}", empty_object.c_str()},
        ReadCase{R"({"content":null,"file_id":null,"index":null,"title":null})",
                 empty_object.c_str()},
        ReadCase{R"({"content":""})", content_empty.c_str()},
        ReadCase{
            R"({"url":"https://x/a.png","type":"image/png","title":{"de":["ltr","Bericht"]},
                "status":"uploaded","size":1024,"selected":true,"renderer":"image",
                "path":"/tmp/a.png","name":"a.png","last_modified":1700000000,"index":3,
                "file_id":"f1","description":{"fr":{"value":"desc","direction":"ltr"}},
                "content":"body","attribution":{"":{"value":"anon"}},
                "alt_text":{"en":{"direction":"ltr","value":"alt"}},"accepted":true})",
            every_member.c_str()}));

const std::string largest_size = complete_object({{"size", "9223372036854775807"}});
const std::string smallest_size = complete_object({{"size", "-9223372036854775808"}});
const std::string negative_index = complete_object({{"index", "-4"}});
const std::string zero_index = complete_object({{"index", "0"}});

INSTANTIATE_TEST_SUITE_P(
    IntegerBounds, ReadSuccess,
    ::testing::Values(ReadCase{R"({"size":9223372036854775807})", largest_size.c_str()},
                      ReadCase{R"({"size":-9223372036854775808})", smallest_size.c_str()},
                      ReadCase{R"({"index":-4})", negative_index.c_str()},
                      ReadCase{R"({"index":0})", zero_index.c_str()}));

const std::string array_pair =
    complete_object({{"title", R"({"en":{"direction":"rtl","value":"x"}})"}});
const std::string array_single =
    complete_object({{"title", R"({"en":{"direction":"rtl","value":""}})"}});
const std::string array_empty =
    complete_object({{"title", R"({"en":{"direction":"","value":""}})"}});
const std::string other_entry_key =
    complete_object({{"title", R"({"en":{"direction":"","value":"v"}})"}});
const std::string empty_map = complete_object({{"title", "{}"}, {"alt_text", "{}"}});
const std::string several_languages = complete_object(
    {{"description",
      R"({"":{"direction":"","value":"none"},"EN":{"direction":"","value":"upper"},"en":{"direction":"","value":"lower"},"en-US":{"direction":"","value":"us"}})"}});

INSTANTIATE_TEST_SUITE_P(
    LocalizedEntries, ReadSuccess,
    ::testing::Values(ReadCase{R"({"title":{"en":["rtl","x"]}})", array_pair.c_str()},
                      ReadCase{R"({"title":{"en":["rtl"]}})", array_single.c_str()},
                      ReadCase{R"({"title":{"en":[]}})", array_empty.c_str()},
                      ReadCase{R"({"title":{"en":{}}})", array_empty.c_str()},
                      // Other keys inside an entry are dropped without being looked at.
                      ReadCase{R"({"title":{"en":{"value":"v","lang":null,"Value":5}}})",
                               other_entry_key.c_str()},
                      ReadCase{R"({"title":{},"alt_text":{}})", empty_map.c_str()},
                      ReadCase{
                          R"({"description":{"en-US":["","us"],"en":["","lower"],"EN":["","upper"],
                    "":["","none"]}})",
                          several_languages.c_str()}));

const std::string capitalised_name = complete_object({{"Name", R"("photo.jpg")"}});
const std::string nested_extras = complete_object(
    {{"meta", R"({"a":[1,-2,3.5,"x\"y",null,true,{"b":{}}],"z":-9223372036854775808})"},
     {"extra_fields", "[]"},
     {"zz", "1e-7"}});
const std::string interleaved_extras =
    complete_object({{"a", "1"},
                     {"accepted_", "2"},
                     {"nam", "3"},
                     {"name2", "4"},
                     {"title", R"({"en":{"direction":"","value":"t"}})"},
                     {"v", "5"},
                     {"~", "6"}});

INSTANTIATE_TEST_SUITE_P(
    ExtraFields, ReadSuccess,
    ::testing::Values(
        // Only the exact spelling is a named key; a capital letter sorts first.
        ReadCase{R"({"Name":"photo.jpg"})", capitalised_name.c_str()},
        ReadCase{
            R"({"zz":1e-7,"meta":{"z":-9223372036854775808,"a":[1,-2,3.5,"x\"y",null,true,{"b":{}}]},
                    "extra_fields":[]})",
            nested_extras.c_str()},
        // Extra keys between named keys, so they do not form one run.
        ReadCase{R"({"~":6,"v":5,"title":{"en":["","t"]},"name2":4,"nam":3,"accepted_":2,"a":1})",
                 interleaved_extras.c_str()}));

TEST(FileListItemRead, CapitalisedKeyLeavesTheMemberAtItsDefault) {
  json::Arena arena;
  auto item = FileListItem::from_json(parse(R"({"Name":"photo.jpg","NAME":1})", arena), arena);
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item.value().name, "");
  ASSERT_EQ(item.value().extra_fields.size(), 2u);
  EXPECT_EQ(item.value().extra_fields[0].key, "NAME");
  EXPECT_EQ(item.value().extra_fields[1].key, "Name");
}

TEST(FileListItemRead, AbsentAndEmptyAreDistinct) {
  json::Arena arena;
  auto item = FileListItem::from_json(
      parse(R"({"content":"","file_id":null,"title":{},"size":0})", arena), arena);
  ASSERT_TRUE(item.ok());
  ASSERT_TRUE(item.value().content.has_value());
  EXPECT_EQ(*item.value().content, "");
  EXPECT_FALSE(item.value().file_id.has_value());
  EXPECT_FALSE(item.value().path.has_value());
  ASSERT_TRUE(item.value().title.has_value());
  EXPECT_TRUE(item.value().title->empty());
  EXPECT_FALSE(item.value().alt_text.has_value());
  EXPECT_EQ(item.value().size, 0);
  EXPECT_FALSE(item.value().index.has_value());
}

// An object built in code from members in any order, repeats included: it
// holds them in key order with the last of each repeated key, as a read
// object does.
json::JsonValue object_of(std::vector<json::JsonMember>& members, json::Arena& arena) {
  return json::JsonValue::object(json::make_object(members, arena));
}

std::string read_outcome(std::string_view text) {
  json::Arena arena;
  auto item = FileListItem::from_json(parse(text, arena), arena);
  return item ? compact(item.value().to_json(arena)) : item.error().message;
}

// Of a repeated key only the last counts, whatever the earlier ones held;
// errors still come in key order among the keys that count.
TEST(FileListItemRead, TheLastOfARepeatedKeyCounts) {
  struct Case {
    const char* input;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"name":null,"name":"a.png"})", complete_object({{"name", R"("a.png")"}})},
      {R"({"name":"a.png","name":null})", "invalid type: null, expected a string"},
      {R"({"size":"x","name":"n","size":3})", complete_object({{"name", R"("n")"}, {"size", "3"}})},
      {R"({"size":"x","accepted":1,"accepted":true})", R"(invalid type: string "x", expected i64)"},
      {R"({"title":{"en":{"value":5,"value":"v"}}})",
       complete_object({{"title", R"({"en":{"direction":"","value":"v"}})"}})},
      {R"({"title":{"en":null,"en":["l","v"]}})",
       complete_object({{"title", R"({"en":{"direction":"l","value":"v"}})"}})},
      {R"({"title":{"fr":["a","b","c"],"de":{"value":1}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"x":false,"x":true})", complete_object({{"x", "true"}})},
  };
  for (const Case& c : cases) EXPECT_EQ(read_outcome(c.input), c.expected) << c.input;
}

// 1e-34 (the double nearest to it) comes back from its own text as a
// neighbouring double. A value is read through its text, so an extra field
// keeps the value's own number, and an error text is the one that the text
// gives the entry.
TEST(FileListItemRead, AValueKeepsItsFloatsAndFailsAsItsText) {
  json::Arena arena;
  const double tiny = 1e-34;
  std::vector<json::JsonMember> extra = {
      {"x", json::JsonValue::number(json::JsonNumber::from_finite_double(tiny))}};
  auto item = FileListItem::from_json(object_of(extra, arena), arena);
  ASSERT_TRUE(item.ok());
  ASSERT_EQ(item.value().extra_fields.size(), 1u);
  EXPECT_EQ(item.value().extra_fields[0].value.as_number().as_double(), tiny);
  json::JsonObject written = item.value().to_json(arena).as_object();
  ASSERT_NE(written.find("x"), nullptr);
  EXPECT_EQ(written.find("x")->as_number().as_double(), tiny);

  std::vector<json::JsonMember> size = {
      {"size", json::JsonValue::number(json::JsonNumber::from_finite_double(tiny))}};
  auto refused = FileListItem::from_json(object_of(size, arena), arena);
  ASSERT_FALSE(refused.ok());
  std::string text = compact(object_of(size, arena));
  ASSERT_EQ(text, R"({"size":1e-34})");
  EXPECT_EQ("Invalid file object: " + refused.error().message, testing::call_coerce(text).error);
  EXPECT_NE(refused.error().message, "invalid type: floating point `1e-34`, expected i64");
}

// One lookup for every key: a key read in general finds its place in the
// table through the token set, as a key written as its token does.
TEST(FileObjectSchema, EachNamedKeyIsFoundWhereTheTableHasIt) {
  static_assert(key_index("accepted") == 0 && key_index("url") == named_key_count - 1);
  static_assert(named_keys[key_index("title")] == "title");
  for (std::size_t i = 0; i < named_key_count; ++i) {
    EXPECT_EQ(named_key_token_set.index_of(named_keys[i]), static_cast<int>(i)) << named_keys[i];
    std::string upper(named_keys[i]);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(named_key_token_set.index_of(upper), -1) << upper;
    EXPECT_EQ(named_key_token_set.index_of(std::string(named_keys[i]) + "_"), -1);
    EXPECT_EQ(named_key_token_set.index_of(named_keys[i].substr(1)), -1);
  }
}

TEST(FileListItemRead, AValueNestedDeeperThanTextGivesTheReadersError) {
  json::Arena arena;
  std::vector<json::JsonValue> nested(300);
  for (std::size_t i = 1; i < nested.size(); ++i) {
    nested[i] = json::JsonValue::array({&nested[i - 1], 1});
  }
  std::vector<json::JsonMember> members = {{"name", json::JsonValue::string("n")},
                                           {"z", nested.back()}};
  auto item = FileListItem::from_json(object_of(members, arena), arena);
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error().message, "recursion limit exceeded");
  std::vector<json::JsonMember> entries = {{"en", nested.back()}};
  auto map = LocalizedMap::from_json(json::make_object(entries, arena), arena);
  ASSERT_FALSE(map.ok());
  EXPECT_EQ(map.error().message, "recursion limit exceeded");
}

TEST(FileListItemRead, CodeBuiltKeysOutOfOrderAreWrittenInOrder) {
  json::Arena arena;
  auto one = json::JsonValue::number(json::JsonNumber::from_unsigned(1));
  auto two = json::JsonValue::number(json::JsonNumber::from_unsigned(2));
  std::vector<json::JsonMember> entry = {{"value", json::JsonValue::string("v")}};
  std::vector<json::JsonMember> title = {{"fr", object_of(entry, arena)},
                                         {"de", object_of(entry, arena)},
                                         {"fr", object_of(entry, arena)}};
  std::vector<json::JsonMember> file = {
      {"zeta", one}, {"title", object_of(title, arena)}, {"alpha", two}, {"zeta", two}};
  auto item = FileListItem::from_json(object_of(file, arena), arena);
  ASSERT_TRUE(item.ok());
  ASSERT_TRUE(item.value().title.has_value());
  ASSERT_EQ(item.value().title->size(), 2u);
  EXPECT_EQ(item.value().title->entries()[0].language, "de");
  EXPECT_EQ(
      compact(item.value().to_json(arena)),
      complete_object(
          {{"alpha", "2"},
           {"zeta", "2"},
           {"title", R"({"de":{"direction":"","value":"v"},"fr":{"direction":"","value":"v"}})"}}));
}

TEST(FileListItemWrite, ItemBuiltInCodeGivesSortedMembers) {
  FileListItem item;
  item.name = "n";
  item.index = -1;
  std::vector<json::JsonMember> extras = {
      {"B", json::JsonValue::null()},
      {"accepted0", json::JsonValue::null()},
      {"nam", json::JsonValue::null()},
      {"url0", json::JsonValue::null()},
  };
  item.extra_fields = extras;
  json::Arena arena;
  json::JsonObject object = item.to_json(arena).as_object();
  ASSERT_EQ(object.size(), 21u);
  for (std::size_t i = 1; i < object.size(); ++i) {
    EXPECT_TRUE(json::key_less(object.members()[i - 1].key, object.members()[i].key))
        << object.members()[i - 1].key << " before " << object.members()[i].key;
  }
  EXPECT_EQ(object.members().front().key, "B");
  EXPECT_EQ(object.members().back().key, "url0");
  ASSERT_NE(object.find("index"), nullptr);
  EXPECT_EQ(object.find("index")->as_number().as_signed(), -1);
}

}  // namespace
}  // namespace vespatil::filelist
