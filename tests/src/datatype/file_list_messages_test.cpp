// Every message that the entries (and the value operations) can give, byte
// for byte: each lead text, each rule, each description of a found value and
// each expected phrase of file_list_messages.h, in full as a caller sees it.
#include "src/datatype/file_list_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/arena.h"
#include "json/value.h"
#include "src/datatype/file_list_item.h"
#include "src/entries/entry_guard.h"
#include "tests/src/entry_calls.h"

namespace vespatil::filelist {
namespace {

// One case a line: the entry, its input and the message it gives, apart by
// tabs. Bytes that are not UTF-8 are the two cases of `not_utf8`.
constexpr std::string_view table =
    R"(coerce	[	Invalid JSON value: EOF while parsing a list at line 1 column 1
coerce	5	Could not coerce value to file-list: Number(5)
coerce	[5]	Could not coerce single file from: Number(5)
coerce	{"accepted":1}	Invalid file object: invalid type: integer `1`, expected a boolean
coerce	{"accepted":"x\"y"}	Invalid file object: invalid type: string "x\"y", expected a boolean
coerce	{"name":null}	Invalid file object: invalid type: null, expected a string
coerce	{"url":true}	Invalid file object: invalid type: boolean `true`, expected a string
coerce	{"url":false}	Invalid file object: invalid type: boolean `false`, expected a string
coerce	{"url":{"a":1}}	Invalid file object: invalid type: map, expected a string
coerce	{"size":1.5}	Invalid file object: invalid type: floating point `1.5`, expected i64
coerce	{"size":9223372036854775808}	Invalid file object: invalid value: integer `9223372036854775808`, expected i64
coerce	{"title":[1]}	Invalid file object: invalid type: sequence, expected a map
coerce	{"title":{"en":5}}	Invalid file object: invalid type: integer `5`, expected struct LocalizedStringValue
coerce	{"title":{"en":{"value":-7}}}	Invalid file object: invalid type: integer `-7`, expected a string
coerce	{"title":{"en":["a","b","c"]}}	Invalid file object: invalid length 3, expected fewer elements in array
render	{	Invalid JSON: EOF while parsing an object at line 1 column 1
render	5	Unexpected resolved type: Number(5)
render	{"name":5}	Invalid file: invalid type: integer `5`, expected a string
render	{"alt_text":{"de":["a",null]}}	Invalid file: invalid type: null, expected a string)";

constexpr std::string_view not_utf8[] = {
    "Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 0",
    "Invalid UTF-8 in resolved: invalid utf-8 sequence of 1 bytes from index 0"};

struct Case {
  bool coerce;
  std::string input;
  std::string message;
};

std::vector<Case> cases() {
  std::vector<Case> all = {{true, "\xff", std::string(not_utf8[0])},
                           {false, "\xff", std::string(not_utf8[1])}};
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = std::min(table.find('\n', start), table.size());
    std::string_view line = table.substr(start, end - start);
    std::size_t first = line.find('\t');
    std::size_t second = line.find('\t', first + 1);
    all.push_back({line.substr(0, first) == "coerce",
                   std::string(line.substr(first + 1, second - first - 1)),
                   std::string(line.substr(second + 1))});
    start = end + 1;
  }
  return all;
}

TEST(FileListMessages, EachEntryGivesItsMessageByteForByte) {
  std::vector<Case> all = cases();
  ASSERT_EQ(all.size(), 21u);
  for (const Case& c : all) {
    std::optional<std::string> error = c.coerce ? testing::call_coerce(c.input).error
                                                : testing::call_render(c.input, std::nullopt).error;
    EXPECT_EQ(error, c.message) << c.input;
  }
}

// The messages that no input text gives: a refused allocation, and a value
// built in code that is no object.
TEST(FileListMessages, TheOtherMessagesByteForByte) {
  EXPECT_EQ(OutOfMemoryText(4096).view(), "Out of memory: memory allocation of 4096 bytes failed");
  json::Arena arena;
  auto item = FileListItem::from_json(json::JsonValue::boolean(true), arena);
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error().message, "invalid type: boolean `true`, expected struct FileListItem");
}

// Every text of the table is in some message above, so none is left
// untested (or unused).
TEST(FileListMessages, EveryTextOfTheTableIsGiven) {
  std::string given =
      "Out of memory: memory allocation of 4096 bytes failed"
      "|expected struct FileListItem";
  for (const Case& c : cases()) given.append(c.message).append("|");
  for (std::string_view text : {messages::invalid_utf8_in_value,
                                messages::invalid_json_value,
                                messages::could_not_coerce_value,
                                messages::could_not_coerce_single_file,
                                messages::invalid_file_object,
                                messages::invalid_utf8_in_resolved,
                                messages::invalid_json,
                                messages::invalid_file,
                                messages::unexpected_resolved_type,
                                messages::out_of_memory,
                                messages::memory_allocation_of,
                                messages::bytes_failed,
                                messages::invalid_type,
                                messages::invalid_value,
                                messages::invalid_length,
                                messages::expected,
                                messages::found_null,
                                messages::found_true,
                                messages::found_false,
                                messages::found_float,
                                messages::found_integer,
                                messages::found_number_end,
                                messages::found_string,
                                messages::found_array,
                                messages::found_object,
                                messages::expected_boolean,
                                messages::expected_string,
                                messages::expected_i64,
                                messages::expected_map,
                                messages::expected_localized_string,
                                messages::expected_file_list_item,
                                messages::expected_fewer_elements}) {
    EXPECT_NE(given.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vespatil::filelist
