// The coerce entry, called through its C signature.
#include "src/entries/coerce.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "tests/src/entry_calls.h"

namespace vespatil::filelist {
namespace {

using testing::call_coerce;
using testing::call_render;
using testing::complete_object;

// The stored text of `input`, or "error: " and the message. Both texts of a
// success must be equal.
std::string coerce(std::string_view input) {
  auto outcome = call_coerce(input);
  if (outcome.error) return "error: " + *outcome.error;
  EXPECT_EQ(outcome.coerced, outcome.resolved) << input;
  return outcome.coerced.value_or("");
}

TEST(Coerce, WorkedExample) {
  EXPECT_EQ(
      coerce(R"([{"name":"a.png"},"docs/report.pdf"])"),
      R"([{"accepted":false,"alt_text":null,"attribution":null,"content":null,"description":null,)"
      R"("file_id":null,"index":0,"last_modified":null,"name":"a.png","path":null,"renderer":null,)"
      R"("selected":false,"size":null,"status":null,"title":null,"type":null,"url":null},)"
      R"({"accepted":false,"alt_text":null,"attribution":null,"content":null,"description":null,)"
      R"("file_id":null,"index":1,"last_modified":null,"name":"report.pdf","path":null,)"
      R"("renderer":null,"selected":false,"size":null,"status":"uploaded","title":null,)"
      R"("type":null,"url":"docs/report.pdf"})"
      "]");
}

struct CoerceCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const CoerceCase& c, std::ostream* os) {
  *os << c.name;
}

class CoerceTable : public ::testing::TestWithParam<CoerceCase> {};

TEST_P(CoerceTable, GivesTheExpectedRecord) {
  EXPECT_EQ(coerce(GetParam().input), GetParam().expected);
}

std::string uploaded(std::string_view name, std::string_view url, int index) {
  return complete_object({{"index", std::to_string(index)},
                          {"name", '"' + std::string(name) + '"'},
                          {"status", "\"uploaded\""},
                          {"url", '"' + std::string(url) + '"'}});
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CoerceTable,
    ::testing::Values(
        CoerceCase{"null", "null", "null"},
        CoerceCase{"null_with_whitespace", " \t\r\nnull\n ", "null"},
        CoerceCase{"empty_array", "[]", "[]"},
        CoerceCase{"empty_array_with_whitespace", " [ ] ", "[]"},
        CoerceCase{"lone_object_gets_index_0", R"({"name":"a"})",
                   "[" + complete_object({{"index", "0"}, {"name", R"("a")"}}) + "]"},
        CoerceCase{"lone_empty_object", "{}", "[" + complete_object({{"index", "0"}}) + "]"},
        CoerceCase{"empty_object_in_array", R"(["x",{},{}])",
                   "[" + uploaded("x", "x", 0) + "," + complete_object({{"index", "1"}}) + "," +
                       complete_object({{"index", "2"}}) + "]"}));

INSTANTIATE_TEST_SUITE_P(
    Index, CoerceTable,
    ::testing::Values(CoerceCase{"present_index_kept", R"({"index":7})",
                                 "[" + complete_object({{"index", "7"}}) + "]"},
                      CoerceCase{"null_index_gets_position", R"([{},{"index":null}])",
                                 "[" + complete_object({{"index", "0"}}) + "," +
                                     complete_object({{"index", "1"}}) + "]"},
                      CoerceCase{"repeated_indexes_kept",
                                 R"([{"index":4},{"index":4},{"index":-2}])",
                                 "[" + complete_object({{"index", "4"}}) + "," +
                                     complete_object({{"index", "4"}}) + "," +
                                     complete_object({{"index", "-2"}}) + "]"}));

// A string element becomes an uploaded file named after its last "/".
INSTANTIATE_TEST_SUITE_P(
    PathStrings, CoerceTable,
    ::testing::Values(
        CoerceCase{"no_slash", R"(["a.png"])", "[" + uploaded("a.png", "a.png", 0) + "]"},
        CoerceCase{"ends_in_slash", R"(["dir/"])", "[" + uploaded("", "dir/", 0) + "]"},
        CoerceCase{"empty", R"([""])", "[" + uploaded("", "", 0) + "]"},
        CoerceCase{"only_slash", R"(["/"])", "[" + uploaded("", "/", 0) + "]"},
        CoerceCase{"several_slashes", R"(["/a/b/c.txt"])",
                   "[" + uploaded("c.txt", "/a/b/c.txt", 0) + "]"},
        CoerceCase{"backslashes_do_not_separate", R"(["C:\\x\\y.png"])",
                   "[" + uploaded(R"(C:\\x\\y.png)", R"(C:\\x\\y.png)", 0) + "]"},
        CoerceCase{"query_slash_moves_the_split", R"(["https://h/p?q=a/b#f"])",
                   "[" + uploaded("b#f", "https://h/p?q=a/b#f", 0) + "]"},
        CoerceCase{"no_url_parsing", R"(["a?b#c%2F"])",
                   "[" + uploaded("a?b#c%2F", "a?b#c%2F", 0) + "]"},
        CoerceCase{"escapes_normalised", R"(["d\/\u00e9\u0001.txt"])",
                   "[" + uploaded("\xC3\xA9\\u0001.txt", "d/\xC3\xA9\\u0001.txt", 0) + "]"},
        CoerceCase{"position_in_list", R"([{},"a/b"])",
                   "[" + complete_object({{"index", "0"}}) + "," + uploaded("b", "a/b", 1) + "]"}));

INSTANTIATE_TEST_SUITE_P(
    ObjectsWrittenInFull, CoerceTable,
    ::testing::Values(
        CoerceCase{"extra_fields_unchanged",
                   R"({"Z":1,"meta":{"k":[1,2.5,-3,"s",null,{}]},"name":"n","zz":"\u2028"})",
                   "[" +
                       complete_object({{"Z", "1"},
                                        {"index", "0"},
                                        {"meta", R"({"k":[1,2.5,-3,"s",null,{}]})"},
                                        {"name", R"("n")"},
                                        {"zz", "\"\xE2\x80\xA8\""}}) +
                       "]"},
        CoerceCase{"extra_fields_sorted_at_every_level_last_repeat_winning",
                   R"({"zz":{"b":[1, {"y":2,"x":1,"y":3}],"a":1E2},"name":"n",)"
                   R"("\u0041":"\u00e9\t","Z":{"k":1},"Z":[ ]})",
                   "[" +
                       complete_object({{"A", "\"\xC3\xA9\\t\""},
                                        {"Z", "[]"},
                                        {"index", "0"},
                                        {"name", R"("n")"},
                                        {"zz", R"({"a":100.0,"b":[1,{"x":1,"y":3}]})"}}) +
                       "]"},
        CoerceCase{"localized_arrays_become_objects",
                   R"({"title":{"en":["ltr","Report"],"de":["rtl"],"fr":[]},
                       "alt_text":{"en":{"value":"v","x":1}}})",
                   "[" +
                       complete_object({{"alt_text", R"({"en":{"direction":"","value":"v"}})"},
                                        {"index", "0"},
                                        {"title", R"({"de":{"direction":"rtl","value":""},)"
                                                  R"("en":{"direction":"ltr","value":"Report"},)"
                                                  R"("fr":{"direction":"","value":""}})"}}) +
                       "]"},
        CoerceCase{"object_with_every_member",
                   R"({"accepted":true,"content":"c","file_id":"f","last_modified":-5,
                       "path":"p","renderer":"r","selected":true,"size":0,"status":"s",
                       "type":"t","url":"u","index":9,"name":"n","description":{}})",
                   "[" +
                       complete_object({{"accepted", "true"},
                                        {"content", R"("c")"},
                                        {"description", "{}"},
                                        {"file_id", R"("f")"},
                                        {"index", "9"},
                                        {"last_modified", "-5"},
                                        {"name", R"("n")"},
                                        {"path", R"("p")"},
                                        {"renderer", R"("r")"},
                                        {"selected", "true"},
                                        {"size", "0"},
                                        {"status", R"("s")"},
                                        {"type", R"("t")"},
                                        {"url", R"("u")"}}) +
                       "]"}));

// File objects are read from their members in text order; the outcome must be
// that of the object in key order with the last of each repeated key.
INSTANTIATE_TEST_SUITE_P(
    RepeatedAndUnorderedKeys, CoerceTable,
    ::testing::Values(
        CoerceCase{"last_repeat_of_a_named_key_wins",
                   R"([{"size":"bad","name":"a","size":3},{"name":null,"name":"b"}])",
                   "[" + complete_object({{"index", "0"}, {"name", R"("a")"}, {"size", "3"}}) +
                       "," + complete_object({{"index", "1"}, {"name", R"("b")"}}) + "]"},
        CoerceCase{"last_repeat_decides_the_failure", R"({"size":3,"name":"a","size":"x"})",
                   R"(error: Invalid file object: invalid type: string "x", expected i64)"},
        CoerceCase{"first_failure_in_key_order", R"(["a",{"url":1,"size":true,"accepted":null}])",
                   "error: Invalid file object: invalid type: null, expected a boolean"},
        CoerceCase{"extras_sorted_last_repeat_kept",
                   R"({"zz":1,"b":[2],"zz":{"q":3},"A":"x","b":null,"name":"n"})",
                   "[" +
                       complete_object({{"A", R"("x")"},
                                        {"b", "null"},
                                        {"index", "0"},
                                        {"name", R"("n")"},
                                        {"zz", R"({"q":3})"}}) +
                       "]"},
        CoerceCase{"nested_objects_still_ordered",
                   R"([{"x":{"b":1,"a":2,"b":3},"title":{"fr":[],"en":["l","t"],"fr":["r","u"]}}])",
                   "[" +
                       complete_object({{"index", "0"},
                                        {"title", R"({"en":{"direction":"l","value":"t"},)"
                                                  R"("fr":{"direction":"r","value":"u"}})"},
                                        {"x", R"({"a":2,"b":3})"}}) +
                       "]"}));

INSTANTIATE_TEST_SUITE_P(
    Failures, CoerceTable,
    ::testing::Values(
        CoerceCase{"top_level_string", R"("a.png")",
                   R"(error: Could not coerce value to file-list: String("a.png"))"},
        CoerceCase{"top_level_number", "5",
                   "error: Could not coerce value to file-list: Number(5)"},
        CoerceCase{"top_level_float", "-0",
                   "error: Could not coerce value to file-list: Number(-0.0)"},
        CoerceCase{"top_level_boolean", "true",
                   "error: Could not coerce value to file-list: Bool(true)"},
        CoerceCase{"null_element", "[null]", "error: Could not coerce single file from: Null"},
        CoerceCase{"number_element", "[1.5]",
                   "error: Could not coerce single file from: Number(1.5)"},
        CoerceCase{"boolean_element", "[false]",
                   "error: Could not coerce single file from: Bool(false)"},
        CoerceCase{"nested_array_not_flattened", R"([["a",{}]])",
                   R"(error: Could not coerce single file from: Array [String("a"), Object {}])"},
        CoerceCase{"third_element_alone_decides", R"([{"name":"a"},"b",[1],null,{"name":null}])",
                   "error: Could not coerce single file from: Array [Number(1)]"},
        CoerceCase{"refused_object_in_array", R"(["a",{"name":null}])",
                   "error: Invalid file object: invalid type: null, expected a string"},
        CoerceCase{"refused_lone_object", R"({"size":"1024"})",
                   R"(error: Invalid file object: invalid type: string "1024", expected i64)"},
        CoerceCase{
            "refused_entry", R"({"title":{"en":["a","b","c"]}})",
            "error: Invalid file object: invalid length 3, expected fewer elements in array"},
        CoerceCase{"lone_continuation_byte", "[\"abc\x80\"]",
                   "error: Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 5"},
        CoerceCase{"surrogate_bytes_in_string", "[\"\xED\xA0\x80\"]",
                   "error: Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 2"},
        CoerceCase{"bad_fourth_byte", "\xF0\x9F\x98x",
                   "error: Invalid UTF-8 in value: invalid utf-8 sequence of 3 bytes from index 0"},
        CoerceCase{"ends_inside_character", "[\"ab\xC3",
                   "error: Invalid UTF-8 in value: incomplete utf-8 byte sequence from index 4"},
        CoerceCase{"utf8_checked_before_parsing", "{\xFF",
                   "error: Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 1"},
        CoerceCase{"empty_input", "",
                   "error: Invalid JSON value: EOF while parsing a value at line 1 column 0"},
        CoerceCase{"whitespace_only", " \n ",
                   "error: Invalid JSON value: EOF while parsing a value at line 2 column 1"},
        CoerceCase{"trailing_characters", "[] x",
                   "error: Invalid JSON value: trailing characters at line 1 column 4"},
        CoerceCase{"second_value", "{}\n{}",
                   "error: Invalid JSON value: trailing characters at line 2 column 1"},
        CoerceCase{"too_deep_extra",
                   "[{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}]",
                   "error: Invalid JSON value: recursion limit exceeded at line 1 column 132"},
        CoerceCase{"nul_byte_after_value", std::string("null\0", 5),
                   "error: Invalid JSON value: trailing characters at line 1 column 5"}));

TEST(Coerce, DeepestExtraValueIsKept) {
  std::string deep = std::string(125, '[') + std::string(125, ']');
  std::string stored = coerce("[{\"x\":" + deep + "}]");
  EXPECT_EQ(stored, "[" + complete_object({{"index", "0"}, {"x", deep}}) + "]");
}

// A long list is written element by element into one buffer while the
// per-element memory is reused; it must equal the elements coerced one by one.
TEST(Coerce, LongListEqualsItsElementsCoercedAlone) {
  std::string list = "[";
  std::string expected = "[";
  for (int i = 0; i < 3000; ++i) {
    std::string element =
        i % 3 == 0 ? "\"dir\\/f" + std::to_string(i) + "\\u00e9.png\""
                   : R"({"index":)" + std::to_string(i) + R"(,"title":{"en":["ltr","t\n)" +
                         std::to_string(i) + R"("],"de":{"value":"\u00fc"}},"extra)" +
                         std::to_string(i) + R"(":[")" + std::string(i % 50, 'x') + R"("]})";
    if (i > 0) {
      list += ',';
      expected += ',';
    }
    list += element;
    std::string alone = coerce(i % 3 == 0 ? "[" + element + "]" : element);
    ASSERT_GE(alone.size(), 2u) << alone;
    std::string body = alone.substr(1, alone.size() - 2);
    if (i % 3 == 0) {
      // Alone, a string element is at position 0.
      std::string::size_type at = body.find("\"index\":0,");
      ASSERT_NE(at, std::string::npos);
      body.replace(at, 10, "\"index\":" + std::to_string(i) + ",");
    }
    expected += body;
  }
  list += ']';
  expected += ']';
  EXPECT_EQ(coerce(list), expected);
}

// Coercing a stored form gives it back unchanged, and it always renders.
TEST(Coerce, StoredFormIsAFixedPointAndRenders) {
  const char* inputs[] = {
      "null",
      "[]",
      R"([{"name":"a.png"},"docs/report.pdf"])",
      R"({"title":{"en":["ltr","Report"]},"alt_text":{},"Z":[1,{"y":null}],"index":-3})",
      R"(["", "/", {"size":9223372036854775807,"last_modified":-9223372036854775808}])",
      R"([{"content":"\u0000\u001f\"\\","extra":1e-7,"n":-0.0,"big":18446744073709551615}])",
      R"([{"description":{"":{"direction":"","value":""}},"file_id":""}])",
  };
  for (const char* input : inputs) {
    std::string stored = coerce(input);
    ASSERT_NE(stored.rfind("error: ", 0), 0u) << input << " -> " << stored;
    EXPECT_EQ(coerce(stored), stored) << input;
    auto rendered = call_render(stored, std::nullopt);
    EXPECT_FALSE(rendered.error) << stored << " -> " << rendered.error.value_or("");
  }
}

TEST(CoerceSingleFile, GivesTwoEqualValuesOrTheCompleteMessage) {
  json::Arena arena;
  auto parsed = json::parse_json_text(R"(["x/y",{"name":"n"},{"index":2},7,{"url":3}])", arena);
  ASSERT_TRUE(parsed.ok());
  auto elements = parsed.value().as_array();
  auto text_of = [](const json::JsonValue& value) {
    json::OutputBuffer out;
    json::write_json_compact(value, out);
    return std::string(out.view());
  };

  CoercedElement from_string;
  ASSERT_FALSE(coerce_single_file(elements[0], 5, arena, from_string));
  EXPECT_EQ(text_of(from_string.resolved), uploaded("y", "x/y", 5));
  EXPECT_EQ(text_of(from_string.coerced), text_of(from_string.resolved));

  CoercedElement without_index;
  ASSERT_FALSE(coerce_single_file(elements[1], 3, arena, without_index));
  EXPECT_EQ(text_of(without_index.coerced), complete_object({{"index", "3"}, {"name", R"("n")"}}));

  CoercedElement with_index;
  ASSERT_FALSE(coerce_single_file(elements[2], 3, arena, with_index));
  EXPECT_EQ(text_of(with_index.coerced), complete_object({{"index", "2"}}));

  // A refusal is the complete error text; the caller knows the position.
  CoercedElement unused;
  std::optional<Refusal> number = coerce_single_file(elements[3], 4, arena, unused);
  ASSERT_TRUE(number);
  EXPECT_EQ(number->text, "Could not coerce single file from: Number(7)");
  EXPECT_FALSE(number->element);

  std::optional<Refusal> refused = coerce_single_file(elements[4], 0, arena, unused);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "Invalid file object: invalid type: integer `3`, expected a string");
}

// A value is read through its compact text: an extra field keeps the
// value's own number, and a value nested deeper than text may be is refused
// with the reader's error, not read past.
TEST(CoerceSingleFile, ReadsAValueThroughItsText) {
  json::Arena arena;
  const double tiny = 1e-34;  // its text reads back as a neighbouring double
  std::vector<json::JsonValue> nested(300);
  for (std::size_t i = 1; i < nested.size(); ++i)
    nested[i] = json::JsonValue::array({&nested[i - 1], 1});
  std::vector<json::JsonMember> members = {
      {"x", json::JsonValue::number(json::JsonNumber::from_finite_double(tiny))}};
  CoercedElement coerced;
  ASSERT_FALSE(coerce_single_file(json::JsonValue::object(json::make_object(members, arena)), 0,
                                  arena, coerced));
  EXPECT_EQ(coerced.coerced.as_object().find("x")->as_number().as_double(), tiny);

  members.push_back({"deep", nested.back()});
  std::optional<Refusal> refused = coerce_single_file(
      json::JsonValue::object(json::make_object(members, arena)), 0, arena, coerced);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text.rfind("Invalid JSON value: recursion limit exceeded", 0), 0u)
      << refused->text;
}

}  // namespace
}  // namespace vespatil::filelist
