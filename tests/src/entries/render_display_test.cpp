// The render-display entry, called through its C signature.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/arena.h"
#include "json/error.h"
#include "json/reader.h"
#include "src/datatype/file_list_item.h"
#include "tests/src/entry_calls.h"
#include "tests/support/file_object_oracle.h"

namespace vespatil::filelist {
namespace {

using testing::call_render;

// The display text, or "error: " and the message.
std::string render(std::string_view resolved, std::optional<std::string_view> language) {
  auto outcome = call_render(resolved, language);
  if (outcome.error) return "error: " + *outcome.error;
  return outcome.display.value_or("<absent>");
}

struct RenderCase {
  const char* name;
  std::string resolved;
  std::optional<std::string> language;
  std::string expected;
};

void PrintTo(const RenderCase& c, std::ostream* os) {
  *os << c.name;
}

class RenderTable : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTable, GivesTheExpectedRecord) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(render(c.resolved, c.language), c.expected);
}

const std::optional<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Lists, RenderTable,
    ::testing::Values(
        RenderCase{"names_joined", R"([{"name":"a.png"},{"name":"b.png"},{"name":"c"}])", "en",
                   "a.png, b.png, c"},
        RenderCase{"non_objects_left_out",
                   R"([{"name":"a.png"},5,"s",null,[],true,{"name":"b.png"}])", none,
                   "a.png, b.png"},
        RenderCase{"unreadable_object_left_out",
                   R"([{"name":"a"},{"name":null},{"size":1.5},{"name":"c"}])", none, "a, c"},
        RenderCase{"empty_name_keeps_its_place", R"([{"name":"a"},{"file_id":""},{"name":"c"}])",
                   none, "a, , c"},
        RenderCase{"texts_unchanged", R"([{"name":" a\"b\nc\u0000 "},{"name":"\u00e9"}])", none,
                   std::string(" a\"b\nc\0 , \xC3\xA9", 12)},
        RenderCase{"whitespace_around", " \n[ {\"name\" : \"a\"} ]\t", none, "a"},
        RenderCase{"top_level_object", R"({"name":"a.png","file_id":"f"})", none, "a.png"}));

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, RenderTable,
    ::testing::Values(
        RenderCase{"title_over_name", R"({"title":{"en":{"value":"Report"}},"name":"r.pdf"})", "en",
                   "Report"},
        RenderCase{"other_language_found_by_walk", R"({"title":{"en":["","Report"]}})", "de",
                   "Report"},
        RenderCase{"no_language_means_en", R"({"title":{"de":["","Bericht"],"en":["","Report"]}})",
                   none, "Report"},
        RenderCase{"requested_language_wins",
                   R"({"title":{"de":["","Bericht"],"en":["","Report"]}})", "de", "Bericht"},
        RenderCase{"empty_requested_value_passed_over",
                   R"({"title":{"de":["",""],"en":["","Report"]}})", "de", "Report"},
        RenderCase{"walk_in_byte_order", R"({"title":{"it":["","I"],"fr":["","F"],"de":["","D"]}})",
                   "en", "D"},
        RenderCase{"walk_skips_empty_values",
                   R"({"title":{"a":["",""],"b":["ltr",""],"c":["","C"]}})", "x", "C"},
        RenderCase{"only_empty_titles_give_name", R"({"title":{"en":["",""]},"name":"photo.jpg"})",
                   "en", "photo.jpg"},
        RenderCase{"empty_title_map_gives_name", R"({"title":{},"name":"photo.jpg"})", "en",
                   "photo.jpg"},
        RenderCase{"direction_plays_no_part", R"({"title":{"en":["Report",""]},"name":"n"})", "en",
                   "n"},
        RenderCase{"file_id_after_name", R"({"name":"","file_id":"id-7"})", none, "id-7"},
        RenderCase{"empty_file_id_is_used", R"([{"name":"a"},{"file_id":""}])", none, "a, "},
        RenderCase{"placeholder", R"({"title":{"en":["",""]},"url":"u"})", none, "(unnamed file)"},
        RenderCase{"other_fields_ignored",
                   R"({"alt_text":{"en":["","Alt"]},"description":{"en":["","D"]},"path":"p"})",
                   "en", "(unnamed file)"}));

// The title is chosen as its entries are read while their codes ascend, as
// in a stored form; codes out of order or repeated, and repeats of the key,
// give what the whole map in key order gives, the last repeat counting.
INSTANTIATE_TEST_SUITE_P(
    TitleAsRead, RenderTable,
    ::testing::Values(
        RenderCase{"repeated_code_last_wins", R"({"title":{"en":["","Old"],"en":["","New"]}})",
                   "en", "New"},
        RenderCase{"repeated_code_emptied", R"({"title":{"a":["","A"],"a":["",""]},"name":"n"})",
                   "x", "n"},
        RenderCase{"out_of_order_after_ascending_start",
                   R"({"title":{"a":["",""],"c":["","C"],"b":["","B"]}})", "x", "B"},
        RenderCase{"wanted_code_out_of_order",
                   R"({"title":{"b":["","B"],"c":["","C"],"a":["","A"]}})", "c", "C"},
        RenderCase{"repeated_title_key_last_wins",
                   R"({"title":{"en":["","First"]},"name":"n","title":{"de":["","Second"]}})", "en",
                   "Second"},
        RenderCase{"repeated_title_key_null_last",
                   R"({"title":{"en":["","First"]},"title":null,"name":"n"})", "en", "n"},
        RenderCase{"repeated_title_key_empty_last",
                   R"([{"title":{"en":["","First"]},"title":{},"name":"n"}])", "en", "n"},
        RenderCase{"broken_entry_replaced_by_repeat", R"({"title":{"a":1,"a":["","A"]}})", "x",
                   "A"},
        RenderCase{"first_broken_entry_in_order", R"({"title":{"a":["",1],"b":3},"name":"n"})", "x",
                   "error: Invalid file: invalid type: integer `1`, expected a string"},
        RenderCase{"first_broken_entry_in_key_order_not_text_order",
                   R"({"title":{"b":1,"a":2},"name":"n"})", "x",
                   "error: Invalid file: invalid type: integer `2`, expected struct "
                   "LocalizedStringValue"},
        RenderCase{"unshown_map_in_key_order", R"({"alt_text":{"b":1,"a":[2]},"name":"n"})", "x",
                   "error: Invalid file: invalid type: integer `2`, expected a string"},
        RenderCase{"unshown_map_repeat_replaces_broken_entry",
                   R"([{"alt_text":{"a":1,"a":["",""]},"name":"n"}])", "x", "n"},
        RenderCase{"broken_title_leaves_element_out",
                   R"([{"name":"a"},{"title":{"en":["","T"],"fr":7},"name":"b"},{"name":"c"}])",
                   "en", "a, c"}));

// Language codes match byte for byte; no language at all means "en".
const char* const by_language = R"({"title":{"":["","empty code"],"EN":["","upper"],
    "en":["","English"],"en-US":["","American"],"de":["","Deutsch"]}})";

INSTANTIATE_TEST_SUITE_P(
    Languages, RenderTable,
    ::testing::Values(
        RenderCase{"null_pointer", by_language, none, "English"},
        RenderCase{"not_utf8", by_language, "\xFF", "English"},
        RenderCase{"truncated_character", by_language, "e\xC3", "English"},
        RenderCase{"empty_language", by_language, "", "empty code"},
        RenderCase{"exact", by_language, "en", "English"},
        RenderCase{"upper_case", by_language, "EN", "upper"},
        RenderCase{"regional", by_language, "en-US", "American"},
        RenderCase{"no_case_folding", R"({"title":{"en":["","English"],"xx":["","X"]}})", "EN",
                   "English"},
        RenderCase{"no_regional_fallback", R"({"title":{"en":["","English"],"de":["","Deutsch"]}})",
                   "en-US", "Deutsch"},
        RenderCase{"no_trimming", R"({"title":{"en":["","English"],"de":["","Deutsch"]}})", " en",
                   "Deutsch"},
        RenderCase{"non_ascii_code", R"({"title":{"\u00e9":["","E"],"a":["","A"]}})", "\xC3\xA9",
                   "E"}));

INSTANTIATE_TEST_SUITE_P(
    Failures, RenderTable,
    ::testing::Values(
        RenderCase{
            "not_utf8", "[\"a\x80\"]", "en",
            "error: Invalid UTF-8 in resolved: invalid utf-8 sequence of 1 bytes from index 3"},
        RenderCase{"not_utf8_with_bad_language", "\xE2\x82", "\xFF",
                   "error: Invalid UTF-8 in resolved: incomplete utf-8 byte sequence from index 0"},
        RenderCase{"empty_text", "", "en",
                   "error: Invalid JSON: EOF while parsing a value at line 1 column 0"},
        RenderCase{"unfinished_list", "[1,", none,
                   "error: Invalid JSON: EOF while parsing a value at line 1 column 3"},
        RenderCase{"trailing_characters", "null null", none,
                   "error: Invalid JSON: trailing characters at line 1 column 6"},
        RenderCase{"unreadable_lone_object", R"({"name":null})", none,
                   "error: Invalid file: invalid type: null, expected a string"},
        RenderCase{
            "lone_object_with_bad_title", R"({"title":{"en":"Report"}})", none,
            R"(error: Invalid file: invalid type: string "Report", expected struct LocalizedStringValue)"},
        RenderCase{"lone_object_with_long_entry", R"({"title":{"en":["","",""]}})", "de",
                   "error: Invalid file: invalid length 3, expected fewer elements in array"},
        RenderCase{"top_level_true", "true", none, "error: Unexpected resolved type: Bool(true)"},
        RenderCase{"top_level_number", "5", none, "error: Unexpected resolved type: Number(5)"},
        RenderCase{"top_level_string", R"("a\"b.png")", "en",
                   R"(error: Unexpected resolved type: String("a\"b.png"))"}));

// An empty display is a present text: the slot holds the address value 1 and
// length 0, never an absent slot.
TEST(RenderDisplay, EmptyDisplayIsAPresentEmptySlot) {
  for (const char* resolved : {"null", "[]", R"([1,"a",null,[],{"name":null}])",
                               R"({"file_id":""})", R"([{"name":"","file_id":""}])"}) {
    auto outcome = call_render(resolved, "en");
    EXPECT_FALSE(outcome.error) << resolved;
    EXPECT_EQ(outcome.display, "") << resolved;
    EXPECT_TRUE(outcome.display_is_empty_slot) << resolved;
  }
}

// What a single object calls for, worked out the long way: the reader's
// error where the text is no JSON, the oracle's error where it does not read
// as a file object, else the oracle's display name.
std::string expected_for_object(std::string_view text, std::string_view language) {
  json::Arena arena;
  auto read = json::parse_json_text(text, arena);
  if (!read) return "error: Invalid JSON: " + json::error_text(read.error());
  if (auto refused = vespatil::testing::file_object_error(read.value())) {
    return "error: Invalid file: " + *refused;
  }
  return vespatil::testing::display_name_of(read.value(), language);
}

// A stored form writes every absent member as null, and the display read
// matches such a member with its null in one step. Whatever follows that
// null, the outcome is the one the text calls for.
TEST(RenderDisplay, AMemberWrittenAsNullReadsAsTheTextCallsFor) {
  const std::string stored =
      R"({"accepted":false,"alt_text":null,"attribution":null,"content":null,)"
      R"("description":null,"file_id":null,"index":0,"last_modified":null,"name":"a",)"
      R"("path":null,"renderer":null,"selected":false,"size":null,"status":null,)"
      R"("title":{"en":{"direction":"ltr","value":"T"}},"type":null,"url":null})";
  ASSERT_EQ(render(stored, "en"), "T");
  const char* nullable[] = {"alt_text", "attribution",   "content", "description",
                            "file_id",  "last_modified", "path",    "renderer",
                            "size",     "status",        "type",    "url"};
  const char* after[] = {"", "x", "1", "null", "\"", " ", "}", "]", ":", "false", "n", "\n"};
  int errors = 0;
  for (std::string key : nullable) {
    std::string token = "\"" + key + "\":null";
    std::size_t at = stored.find(token) + token.size();
    std::vector<std::string> variants = {stored.substr(0, at),
                                         stored.substr(0, at - 1) + stored.substr(at)};
    for (const char* suffix : after)
      variants.push_back(stored.substr(0, at) + suffix + stored.substr(at));
    for (const std::string& variant : variants) {
      std::string expected = expected_for_object(variant, "en");
      EXPECT_EQ(render(variant, "en"), expected) << variant;
      errors += expected.starts_with("error: ") ? 1 : 0;
    }
  }
  // The table reaches both outcomes.
  EXPECT_GT(errors, 0);
  EXPECT_LT(errors, 12 * 14);
}

}  // namespace
}  // namespace vespatil::filelist
