// Every message that the entries (and the value operations) can give, byte
// for byte: each lead text, each rule, each description of a found value and
// each expected phrase of file_list_messages.h, in full as a caller sees it.
#include "src/file_list_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/arena.h"
#include "json/value.h"
#include "src/entry_guard.h"
#include "src/file_list_item.h"
#include "tests/src/entry_calls.h"

namespace vespatil::filelist {
namespace {

enum class Entry { coerce, render };

struct Case {
  Entry entry;
  std::string_view input;
  std::string_view message;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {Entry::coerce, "\xff",
       "Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 0"},
      {Entry::coerce, "[", "Invalid JSON value: EOF while parsing a list at line 1 column 1"},
      {Entry::coerce, "5", "Could not coerce value to file-list: Number(5)"},
      {Entry::coerce, "[5]", "Could not coerce single file from: Number(5)"},
      {Entry::coerce, R"({"accepted":1})",
       "Invalid file object: invalid type: integer `1`, expected a boolean"},
      {Entry::coerce, R"({"accepted":"x\"y"})",
       R"(Invalid file object: invalid type: string "x\"y", expected a boolean)"},
      {Entry::coerce, R"({"name":null})",
       "Invalid file object: invalid type: null, expected a string"},
      {Entry::coerce, R"({"url":true})",
       "Invalid file object: invalid type: boolean `true`, expected a string"},
      {Entry::coerce, R"({"url":false})",
       "Invalid file object: invalid type: boolean `false`, expected a string"},
      {Entry::coerce, R"({"url":{"a":1}})",
       "Invalid file object: invalid type: map, expected a string"},
      {Entry::coerce, R"({"size":1.5})",
       "Invalid file object: invalid type: floating point `1.5`, expected i64"},
      {Entry::coerce, R"({"size":9223372036854775808})",
       "Invalid file object: invalid value: integer `9223372036854775808`, expected i64"},
      {Entry::coerce, R"({"title":[1]})",
       "Invalid file object: invalid type: sequence, expected a map"},
      {Entry::coerce, R"({"title":{"en":5}})",
       "Invalid file object: invalid type: integer `5`, expected struct LocalizedStringValue"},
      {Entry::coerce, R"({"title":{"en":{"value":-7}}})",
       "Invalid file object: invalid type: integer `-7`, expected a string"},
      {Entry::coerce, R"({"title":{"en":["a","b","c"]}})",
       "Invalid file object: invalid length 3, expected fewer elements in array"},
      {Entry::render, "\xff",
       "Invalid UTF-8 in resolved: invalid utf-8 sequence of 1 bytes from index 0"},
      {Entry::render, "{", "Invalid JSON: EOF while parsing an object at line 1 column 1"},
      {Entry::render, "5", "Unexpected resolved type: Number(5)"},
      {Entry::render, R"({"name":5})",
       "Invalid file: invalid type: integer `5`, expected a string"},
      {Entry::render, R"({"alt_text":{"de":["a",null]}})",
       "Invalid file: invalid type: null, expected a string"},
  };
  return all;
}

TEST(FileListMessages, EachEntryGivesItsMessageByteForByte) {
  for (const Case& c : cases()) {
    std::optional<std::string> error = c.entry == Entry::coerce
                                           ? testing::call_coerce(c.input).error
                                           : testing::call_render(c.input, std::nullopt).error;
    EXPECT_EQ(error, std::string(c.message)) << c.input;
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
  for (const char* text : {messages::invalid_utf8_in_value,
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
