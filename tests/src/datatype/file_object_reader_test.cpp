// The walk over a file object read from text: keys in any order, the
// fallback at the first key out of place, repeats, extra fields, which
// broken rule is reported, and the display read against the stored read.
#include "src/datatype/file_object_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/reader_messages.h"
#include "json/scanner.h"
#include "src/datatype/display_name.h"
#include "src/datatype/file_list_item.h"
#include "src/datatype/file_list_messages.h"
#include "tests/src/entry_calls.h"

namespace vespatil::filelist {
namespace {

namespace m = messages;
using testing::complete_object;

std::string type_error(std::string_view found, std::string_view expected) {
  return "error: " + std::string(m::invalid_type) + std::string(found) + std::string(m::expected) +
         std::string(expected);
}

// The stored form that reading `text` as a file object gives, or "error: "
// and the message. The object must be read whole.
std::string stored(std::string_view text) {
  json::Arena arena;
  json::Scanner scanner(text);
  FileListItem item;
  std::optional<json::JsonError> error = read_file_object(scanner, arena, item);
  if (scanner.failed()) return "json error: " + scanner.error().message;
  scanner.skip_whitespace();
  EXPECT_TRUE(scanner.at_end()) << "not read whole: " << text;
  if (error) {
    EXPECT_EQ(error->line, 0u);
    return "error: " + error->message;
  }
  json::OutputBuffer out;
  item.write_json(out);
  return std::string(out.view());
}

// `text` with a blank before each colon that follows a key: no key token
// matches, so every key is read in general.
std::string without_tokens(std::string_view text) {
  std::string spaced;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':' && i > 0 && text[i - 1] == '"') spaced += ' ';
    spaced += text[i];
  }
  return spaced;
}

struct Case {
  std::string_view input;
  std::string expected;
};

TEST(FileObjectReader, KeysInAnyOrderGiveTheSameItem) {
  const std::string expected =
      stored(R"({"accepted":true,"file_id":"f","name":"n","size":7,"title":{"en":["","t"]}})");
  ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
  const std::string_view orders[] = {
      R"({"title":{"en":["","t"]},"size":7,"name":"n","file_id":"f","accepted":true})",
      R"({"name":"n","accepted":true,"title":{"en":["","t"]},"file_id":"f","size":7})",
      // In table order up to the key out of place, then any order.
      R"({"accepted":true,"file_id":"f","title":{"en":["","t"]},"name":"n","size":7})",
      R"({"accepted":true,"file_id":"f","name":"n","size":7,"accepted":true,"title":{"en":["","t"]}})",
      R"({ "size" : 7 , "accepted" : true , "name" : "n" , "file_id" : "f" , "title" : {"en":["","t"]} })",
  };
  for (std::string_view text : orders) EXPECT_EQ(stored(text), expected) << text;
}

// A stored form reads back as itself, every key matched as its token, and
// the same text read key by key in general gives the same.
TEST(FileObjectReader, AStoredFormReadsAsItselfWithOrWithoutTokens) {
  const std::string_view inputs[] = {
      "{}",
      R"({"name":"n"})",
      R"({"accepted":true,"alt_text":{"en":["l","a"]},"content":"c","file_id":"f","index":-3,
          "last_modified":4,"name":"n","path":"p","renderer":"r","selected":true,"size":5,
          "status":"s","title":{"de":["","T"],"en":["","t"]},"type":"t","url":"u"})",
      R"({"~":1,"a":[1,{"b":null}],"name":"n","nam":2,"title":{},"zz":"z"})",
      R"({"attribution":{"x":["",""]},"description":{},"index":null,"size":0})",
  };
  for (std::string_view input : inputs) {
    std::string form = stored(input);
    ASSERT_EQ(form.rfind("error", 0), std::string::npos) << input << ": " << form;
    EXPECT_EQ(stored(form), form) << input;
    EXPECT_EQ(stored(without_tokens(form)), form) << input;
  }
}

TEST(FileObjectReader, TheLastRepeatOfAKeyCounts) {
  const Case cases[] = {
      {R"({"name":"a","size":1,"name":"b"})", complete_object({{"name", R"("b")"}, {"size", "1"}})},
      {R"({"size":1,"size":null})", complete_object()},
      {R"({"size":"x","size":2})", complete_object({{"size", "2"}})},
      {R"({"size":2,"size":"x"})", type_error(R"(string "x")", m::expected_i64)},
      {R"({"title":{"en":["","a"]},"name":"n","title":{"de":["","b"]}})",
       complete_object({{"name", R"("n")"}, {"title", R"({"de":{"direction":"","value":"b"}})"}})},
      // An extra field too.
      {R"({"x":1,"name":"n","x":[2]})", complete_object({{"name", R"("n")"}, {"x", "[2]"}})},
  };
  for (const Case& c : cases) EXPECT_EQ(stored(c.input), c.expected) << c.input;
}

// Extra fields keep their values whole, in key order, wherever they stand
// among the named keys; a key that only looks like a named one is extra.
TEST(FileObjectReader, ExtraFieldsAreKeptInKeyOrderWithTheirValues) {
  const Case cases[] = {
      {R"({"z":1,"accepted":false,"b":[1,{"c":null}],"name":"n","a":"x"})",
       complete_object(
           {{"a", R"("x")"}, {"b", R"([1,{"c":null}])"}, {"name", R"("n")"}, {"z", "1"}})},
      {R"({"Name":"N","name_":1,"nam":2,"url ":3})",
       complete_object({{"Name", R"("N")"}, {"nam", "2"}, {"name_", "1"}, {"url ", "3"}})},
      {R"({"n\u0061me":"escaped","ex\u0074ra":true})",
       complete_object({{"extra", "true"}, {"name", R"("escaped")"}})},
      {R"({"e":1.5e300,"d":-0.0,"s":"a\"\u00e9"})",
       complete_object({{"d", "-0.0"}, {"e", "1.5e+300"}, {"s", R"("a\"é")"}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored(c.input), c.expected) << c.input;
    EXPECT_EQ(stored(without_tokens(c.input)), c.expected) << c.input;
  }
}

// Of several broken rules, the one of the key that sorts first counts,
// whatever the order of the text; a JSON error later in the object wins.
TEST(FileObjectReader, TheFirstBrokenRuleInKeyOrderIsReported) {
  const std::string accepted = type_error("integer `1`", m::expected_boolean);
  const Case cases[] = {
      {R"({"accepted":1,"size":"x"})", accepted},
      {R"({"size":"x","accepted":1})", accepted},
      {R"({"url":5,"title":5,"name":5})", type_error("integer `5`", m::expected_string)},
      {R"({"url":5,"title":5})", type_error("integer `5`", m::expected_map)},
      {R"({"url":true,"title":{"en":5}})", type_error("integer `5`", m::expected_localized_string)},
      // A broken rule that a repeat replaces is not reported.
      {R"({"accepted":1,"size":"x","accepted":true})",
       type_error(R"(string "x")", m::expected_i64)},
      // Extra fields break no rule.
      {R"({"a":1,"size":[],"b":{}})", type_error(m::found_array, m::expected_i64)},
      {R"({"accepted":1,"size":[})",
       "json error: " + std::string(json::reader_messages::expected_value)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored(c.input), c.expected) << c.input;
    EXPECT_EQ(stored(without_tokens(c.input)), c.expected) << c.input;
  }
}

// The display read keeps the name and file id, offers the title and checks
// the rest by the same rules: it fails exactly where the stored read fails,
// with the same message, including where the display read takes a member
// and its null as one token.
TEST(FileObjectReader, TheDisplayReadFailsAsTheStoredReadAndKeepsItsName) {
  const std::string_view inputs[] = {
      R"({"accepted":false,"alt_text":null,"attribution":null,"content":null,"description":null,
          "file_id":"f","index":null,"last_modified":null,"name":"n","path":null,"renderer":null,
          "selected":false,"size":null,"status":null,"title":{"en":["","t"]},"type":null,"url":null})",
      R"({"accepted":false,"file_id":null,"name":"n","title":null,"url":null})",
      R"({"title":{"en":["","t"]},"title":null,"name":"n"})",
      R"({"name":"n","file_id":"f","x":[1,2,{"y":3}]})",
      R"({"accepted":false,"alt_text":{"en":5},"name":"n"})",
      R"({"alt_text":{"b":["","ok"],"a":["",1]},"name":"n"})",
      R"({"alt_text":null,"alt_text":{"en":["","x","y"]}})",
      R"({"description":{"en":["",""]},"size":1.5})",
      R"({"title":{"fr":{"value":null}},"name":"n"})",
      R"({"title":{"en":["","t"],"de":{"value":2}},"name":"n"})",
      R"({"name":5,"size":-1})",
      R"({"selected":null})",
      R"({"file_id":3})",
      R"({"index":9223372036854775808})",
  };
  for (std::string_view input : inputs) {
    for (const std::string& text : {std::string(input), without_tokens(input)}) {
      json::Arena arena;
      json::Scanner stored_scanner(text);
      FileListItem item;
      std::optional<json::JsonError> stored_error = read_file_object(stored_scanner, arena, item);
      ASSERT_FALSE(stored_scanner.failed()) << text;

      json::Scanner display_scanner(text);
      TitleChoice title(std::nullopt);
      FileListItem shown;
      std::optional<json::JsonError> display_error =
          read_file_object_for_display(display_scanner, arena, title, shown);
      ASSERT_FALSE(display_scanner.failed()) << text;
      display_scanner.skip_whitespace();
      EXPECT_TRUE(display_scanner.at_end()) << text;

      ASSERT_EQ(display_error.has_value(), stored_error.has_value()) << text;
      if (stored_error) {
        EXPECT_EQ(display_error->message, stored_error->message) << text;
        continue;
      }
      EXPECT_EQ(shown.name, item.name) << text;
      EXPECT_EQ(shown.file_id, item.file_id) << text;
      EXPECT_EQ(display_name(title.chosen(), shown.name, shown.file_id),
                item.to_display_string(std::nullopt))
          << text;
    }
  }
}

}  // namespace
}  // namespace vespatil::filelist
