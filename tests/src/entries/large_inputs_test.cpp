// Large and hostile inputs through both entries: many elements, deep nesting,
// long escaped strings, bad UTF-8 anywhere in a large text, keys that differ
// only in case, and objects with a great many extra fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/src/entry_calls.h"

namespace vespatil::filelist {
namespace {

using testing::call_coerce;
using testing::call_render;

// The complete stored object of a path string.
std::string path_object(std::size_t index, std::string_view name, std::string_view url) {
  return R"({"accepted":false,"alt_text":null,"attribution":null,"content":null,)"
         R"("description":null,"file_id":null,"index":)" +
         std::to_string(index) + R"(,"last_modified":null,"name":")" + std::string(name) +
         R"(","path":null,"renderer":null,"selected":false,"size":null,"status":"uploaded",)"
         R"("title":null,"type":null,"url":")" +
         std::string(url) + "\"}";
}

std::string numbered(const char* format, std::size_t number) {
  char text[64];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

TEST(LargeInputs, AMillionPathStringsCoerceAndRenderInOrder) {
  constexpr std::size_t count = 1000000;
  auto name_of = [](std::size_t i) { return numbered("file%07zu.txt", i); };
  auto url_of = [&](std::size_t i) { return numbered("uploads/%03zu/", i % 1000) + name_of(i); };
  std::string input = "[";
  std::string expected_display;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      input += ',';
      expected_display += ", ";
    }
    input += '"' + url_of(i) + '"';
    expected_display += name_of(i);
  }
  input += ']';

  auto coerced = call_coerce(input);
  ASSERT_FALSE(coerced.error) << *coerced.error;
  EXPECT_TRUE(coerced.coerced == coerced.resolved);
  // Element by element, without building (or printing) the whole expected text.
  std::string_view stored = *coerced.coerced;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Built in two steps: g++ 12 at -O3 warns falsely (-Wrestrict) on `"[" + string`.
    std::string element(i == 0 ? "[" : ",");
    element += path_object(i, name_of(i), url_of(i));
    ASSERT_EQ(stored.substr(at, element.size()), element) << "element " << i;
    at += element.size();
  }
  EXPECT_EQ(stored.substr(at), "]");

  auto rendered = call_render(stored, std::nullopt);
  ASSERT_FALSE(rendered.error) << *rendered.error;
  EXPECT_TRUE(rendered.display == expected_display);
}

// `depth` arrays and objects nested inside one another in all: a list holding
// one file object whose extra field holds depth - 2 nested arrays.
std::string list_nested_to(std::size_t depth) {
  std::size_t arrays = depth - 2;
  return R"([{"name":"deep","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}]";
}

TEST(LargeInputs, NestingInsideAnElementIsBoundedBy127Levels) {
  // 127 levels: the list, the object and 125 arrays.
  std::string at_limit = list_nested_to(127);
  auto coerced = call_coerce(at_limit);
  ASSERT_FALSE(coerced.error) << *coerced.error;
  EXPECT_NE(coerced.coerced->find(std::string(125, '[') + std::string(125, ']')),
            std::string::npos);
  auto rendered = call_render(*coerced.resolved, std::nullopt);
  EXPECT_EQ(rendered.display, "deep");
  // The stored form is itself a value that coerces to itself.
  EXPECT_EQ(call_coerce(*coerced.coerced).coerced, coerced.coerced);

  // The 128th opening bracket is refused where it stands: after `[{"name":"deep","x":`
  // (20 bytes) and 125 arrays.
  std::string over_limit = list_nested_to(128);
  std::string position = " at line 1 column " + std::to_string(20 + 126);
  EXPECT_EQ(call_coerce(over_limit).error,
            "Invalid JSON value: recursion limit exceeded" + position);
  EXPECT_EQ(call_render(over_limit, std::nullopt).error,
            "Invalid JSON: recursion limit exceeded" + position);
}

TEST(LargeInputs, DeepValuesInsideALocalizedEntryAreDropped) {
  // The entry's unknown key holds 123 arrays: 127 levels with the list, the
  // file object, the title map and the entry object.
  std::string input = R"([{"title":{"en":{"value":"T","junk":)" + std::string(123, '[') +
                      std::string(123, ']') + "}}}]";
  auto coerced = call_coerce(input);
  ASSERT_FALSE(coerced.error) << *coerced.error;
  EXPECT_NE(coerced.coerced->find(R"("title":{"en":{"direction":"","value":"T"}})"),
            std::string::npos);
  EXPECT_EQ(call_render(*coerced.resolved, std::nullopt).display, "T");
}

// A top-level object is stored inside a list, one level deeper than it came,
// so it must leave room for that list: otherwise an object nested 127 levels
// deep would give a stored form of 128 levels that no entry can read back.
TEST(LargeInputs, ATopLevelObjectLeavesALevelForItsList) {
  auto object_with_arrays = [](std::size_t arrays) {
    return R"({"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // 126 arrays in the object: the last bracket (column 5 + 126) would be the
  // 128th level of the stored form.
  auto refused = call_coerce(object_with_arrays(126));
  EXPECT_EQ(refused.error, "Invalid JSON value: recursion limit exceeded at line 1 column 131");

  // One fewer fits, and its stored form coerces to itself and renders.
  auto coerced = call_coerce(object_with_arrays(125));
  ASSERT_FALSE(coerced.error) << *coerced.error;
  auto again = call_coerce(*coerced.coerced);
  EXPECT_EQ(again.coerced, coerced.coerced) << again.error.value_or("");
  EXPECT_EQ(call_render(*coerced.resolved, std::nullopt).display, "(unnamed file)");

  // So a lone object has the room the same object has inside a list, and
  // leading whitespace makes no difference to what counts as an object.
  EXPECT_EQ(call_coerce("[" + object_with_arrays(126) + "]").error,
            "Invalid JSON value: recursion limit exceeded at line 1 column 132");
  EXPECT_FALSE(call_coerce("[" + object_with_arrays(125) + "]").error);
  EXPECT_EQ(call_coerce(" \n" + object_with_arrays(126)).error,
            "Invalid JSON value: recursion limit exceeded at line 2 column 131");
}

// Escapes that the writer keeps, changes or drops, with what they become in
// the stored JSON text and in the display text.
struct EscapePiece {
  std::string_view input;
  std::string_view stored;
  std::string_view display;
};

constexpr EscapePiece escape_pieces[] = {
    {R"(\n)", R"(\n)", "\n"},
    {R"(\t)", R"(\t)", "\t"},
    {R"(\")", R"(\")", "\""},
    {R"(\\)", R"(\\)", "\\"},
    {R"(\/)", "/", "/"},
    {R"(\u00e9)", "\xc3\xa9", "\xc3\xa9"},
    {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {R"(\u0001)", R"(\u0001)", "\x01"},
    {R"(\u0000)", R"(\u0000)", std::string_view("\0", 1)},
    {R"(\b\f\r)", R"(\b\f\r)", "\b\f\r"},
};

TEST(LargeInputs, AMegabyteStringOfEscapes) {
  std::string name_in;
  std::string name_stored;
  std::string name_shown;
  while (name_in.size() < (std::size_t{1} << 20)) {
    for (const EscapePiece& piece : escape_pieces) {
      name_in += piece.input;
      name_stored += piece.stored;
      name_shown += piece.display;
    }
  }
  auto coerced = call_coerce(R"([{"name":")" + name_in + R"(","zz":")" + name_in + "\"}]");
  ASSERT_FALSE(coerced.error) << *coerced.error;
  EXPECT_NE(coerced.coerced->find(R"("name":")" + name_stored + R"(","path":null)"),
            std::string::npos);
  EXPECT_NE(coerced.coerced->find(R"("zz":")" + name_stored + "\"}]"), std::string::npos);
  EXPECT_TRUE(call_render(*coerced.resolved, "en").display == name_shown);
  // A path string of escapes: its name is the text after the last "/".
  auto from_path = call_coerce(R"([")" + name_in + "\"]");
  ASSERT_FALSE(from_path.error) << *from_path.error;
  std::string last_name = name_shown.substr(name_shown.rfind('/') + 1);
  EXPECT_TRUE(call_render(*from_path.resolved, std::nullopt).display == last_name);
}

// Each kind of UTF-8 fault: the bytes, and the error text's count of bytes
// (0 for an incomplete sequence, which can only stand at the end).
struct Utf8Fault {
  const char* name;
  std::string_view bytes;
  int length;
};

constexpr Utf8Fault utf8_faults[] = {
    {"stray continuation", "\x80", 1},          {"never a lead C0", "\xc0\xaf", 1},
    {"never a lead F5", "\xf5\x80\x80\x80", 1}, {"never a lead FF", "\xff", 1},
    {"bad second byte", "\xc3\x28", 1},         {"overlong three bytes", "\xe0\x80\x80", 1},
    {"encoded surrogate", "\xed\xa0\x80", 1},   {"overlong four bytes", "\xf0\x80\x80\x80", 1},
    {"above U+10FFFF", "\xf4\x90\x80\x80", 1},  {"bad third byte", "\xe2\x82\x28", 2},
    {"bad fourth byte", "\xf0\x9f\x98\x28", 3},
};

TEST(LargeInputs, EveryUtf8FaultAtTheStartMiddleAndEndOfALargeText) {
  // About 4 MB of well-formed text with multi-byte characters.
  std::string body;
  while (body.size() < (std::size_t{4} << 20)) {
    body += "\"caf\\u00e9 \xc3\xa9\xe6\x96\x87\xf0\x9f\x93\x84\",";
  }
  for (const Utf8Fault& fault : utf8_faults) {
    // Offsets around the middle reach every alignment of a 16- or 32-byte block.
    std::vector<std::size_t> positions = {0};
    for (std::size_t shift = 0; shift < 33; shift += 7)
      positions.push_back(body.size() / 2 + shift);
    positions.push_back(body.size());
    for (std::size_t position : positions) {
      // Between two characters, so the inserted bytes are the first fault.
      while (position < body.size() &&
             (static_cast<unsigned char>(body[position]) & 0xC0) == 0x80) {
        ++position;
      }
      std::string text = body;
      text.insert(position, fault.bytes);
      std::string why = "invalid utf-8 sequence of " + std::to_string(fault.length) +
                        " bytes from index " + std::to_string(position);
      SCOPED_TRACE(std::string(fault.name) + " at " + std::to_string(position));
      EXPECT_EQ(call_coerce(text).error, "Invalid UTF-8 in value: " + why);
      EXPECT_EQ(call_render(text, "en").error, "Invalid UTF-8 in resolved: " + why);
    }
  }
  // A text that ends inside a character, after a large valid prefix.
  for (std::string_view cut : {"\xc3", "\xe2\x82", "\xf0\x9f\x98"}) {
    std::string text = "[" + body + "\"" + std::string(cut);
    std::string why =
        "incomplete utf-8 byte sequence from index " + std::to_string(body.size() + 2);
    EXPECT_EQ(call_coerce(text).error, "Invalid UTF-8 in value: " + why);
    EXPECT_EQ(call_render(text, std::nullopt).error, "Invalid UTF-8 in resolved: " + why);
  }
}

TEST(LargeInputs, KeysThatDifferOnlyInCaseAreExtraFields) {
  const char* named[] = {"accepted", "alt_text", "attribution",   "content", "description",
                         "file_id",  "index",    "last_modified", "name",    "path",
                         "renderer", "selected", "size",          "status",  "title",
                         "type",     "url"};
  std::string input = "[{\"name\":\"real\"";
  std::vector<std::string> variants;
  for (std::string key : named) {
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    std::string capitalised = key;
    capitalised[0] = static_cast<char>(capitalised[0] - 32);
    for (const std::string& variant : {upper, capitalised}) {
      // Values that the named key would refuse: nothing reads them.
      input += ",\"" + variant + "\":[\"" + variant + "\"]";
      variants.push_back(variant);
    }
  }
  input += "}]";
  auto coerced = call_coerce(input);
  ASSERT_FALSE(coerced.error) << *coerced.error;
  const std::string& stored = *coerced.coerced;
  for (const std::string& variant : variants) {
    EXPECT_NE(stored.find("\"" + variant + "\":[\"" + variant + "\"]"), std::string::npos)
        << variant;
  }
  // Capitalised keys sort before every named key; the named ones keep their defaults.
  EXPECT_LT(stored.find("\"URL\""), stored.find("\"accepted\":false"));
  EXPECT_NE(stored.find(R"("index":0,"last_modified":null,"name":"real")"), std::string::npos);
  EXPECT_EQ(call_render(stored, std::nullopt).display, "real");
}

TEST(LargeInputs, AHundredThousandExtraFieldsComeOutSortedWithTheLastDuplicateWinning) {
  constexpr std::size_t count = 100000;
  std::string input = "{";
  // Written in descending order, each key twice: the second value wins.
  for (std::size_t i = count; i-- > 0;) {
    std::string key = numbered("\"k%06zu\":", i);
    input += key + "\"first\"," + key + std::to_string(i) + ",";
  }
  input += "\"name\":\"many\"}";
  std::string expected = R"([{"accepted":false,"alt_text":null,"attribution":null,"content":null,)"
                         R"("description":null,"file_id":null,"index":0,)";
  for (std::size_t i = 0; i < count; ++i) {
    expected += numbered("\"k%06zu\":", i) + std::to_string(i) + ",";
  }
  expected += R"("last_modified":null,"name":"many","path":null,"renderer":null,"selected":false,)"
              R"("size":null,"status":null,"title":null,"type":null,"url":null}])";
  auto coerced = call_coerce(input);
  ASSERT_FALSE(coerced.error) << *coerced.error;
  EXPECT_TRUE(coerced.coerced == expected);
  EXPECT_EQ(call_render(*coerced.resolved, std::nullopt).display, "many");
  EXPECT_EQ(call_render(input, std::nullopt).display, "many");
}

}  // namespace
}  // namespace vespatil::filelist
