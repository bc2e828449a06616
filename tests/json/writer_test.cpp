#include "json/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "json/arena.h"
#include "json/reader.h"
#include "tests/json/test_values.h"

namespace vespatil::json {
namespace {

using testing::escaped_byte_by_byte;
using testing::ValueBuilder;

std::string written(const JsonValue& value) {
  OutputBuffer out;
  write_json_compact(value, out);
  return std::string(out.view());
}

std::string written_string(std::string_view text) {
  return written(JsonValue::string(text));
}

JsonValue unsigned_number(std::uint64_t value) {
  return JsonValue::number(JsonNumber::from_unsigned(value));
}

TEST(WriteJsonCompact, Scalars) {
  EXPECT_EQ(written(JsonValue::null()), "null");
  EXPECT_EQ(written(JsonValue::boolean(true)), "true");
  EXPECT_EQ(written(JsonValue::boolean(false)), "false");
  EXPECT_EQ(written(unsigned_number(42)), "42");
  EXPECT_EQ(written(JsonValue::number(JsonNumber::from_signed(-9223372036854775807 - 1))),
            "-9223372036854775808");
  EXPECT_EQ(written(JsonValue::number(JsonNumber::from_finite_double(100.0))), "100.0");
  EXPECT_EQ(written(JsonValue::number(JsonNumber::from_finite_double(-0.0))), "-0.0");
  EXPECT_EQ(written(JsonValue::number(JsonNumber::from_finite_double(1e16))), "1e+16");
  EXPECT_EQ(written_string(""), "\"\"");
  EXPECT_EQ(written_string("plain"), "\"plain\"");
}

TEST(WriteJsonCompact, EscapesEveryControlByteQuoteAndBackslash) {
  const char* const named[] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (unsigned byte = 0; byte < 0x20; ++byte) {
    char text = static_cast<char>(byte);
    EXPECT_EQ(written_string({&text, 1}), std::string("\"") + named[byte] + "\"") << byte;
  }
  EXPECT_EQ(written_string("\""), "\"\\\"\"");
  EXPECT_EQ(written_string("\\"), "\"\\\\\"");
}

TEST(WriteJsonCompact, WritesSlashDeleteAndNonAsciiUnchanged) {
  EXPECT_EQ(written_string("a/b"), "\"a/b\"");
  EXPECT_EQ(written_string("\x7f"), "\"\x7f\"");
  EXPECT_EQ(written_string("caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"),
            "\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\"");
  // Every byte from 0x80 up passes, whatever the word scan makes of it.
  std::string high;
  for (unsigned byte = 0x80; byte < 0x100; ++byte) high += static_cast<char>(byte);
  EXPECT_EQ(written_string(high), "\"" + high + "\"");
}

TEST(WriteJsonCompact, StringWithNulByte) {
  EXPECT_EQ(written_string(std::string_view("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(WriteJsonCompact, EveryByteAtEveryPositionOfALongString) {
  // Each byte value at each offset of a 40-byte run: crosses the 16-byte and
  // 8-byte scan blocks and the byte-wise tail.
  for (unsigned byte = 0; byte < 0x100; ++byte) {
    for (std::size_t position = 0; position < 40; ++position) {
      std::string text(40, 'a');
      text[position] = static_cast<char>(byte);
      ASSERT_EQ(written_string(text), escaped_byte_by_byte(text))
          << "byte " << byte << " at " << position;
    }
  }
}

TEST(WriteJsonCompact, RandomStringsMatchTheByteByByteRule) {
  std::mt19937 random(7);
  const char interesting[] = {'"', '\\', '\0', '\x1f', '\x20', '\x7f', '\x80', '\xff', '\n', 'x'};
  for (int round = 0; round < 3000; ++round) {
    std::size_t length = random() % 80;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      text += random() % 3 == 0 ? interesting[random() % sizeof interesting]
                                : static_cast<char>(random() % 256);
    }
    ASSERT_EQ(written_string(text), escaped_byte_by_byte(text));
  }
}

TEST(WriteJsonCompact, EscapeHeavyTextGrowsTheBufferAsNeeded) {
  // Six bytes out for every byte in, after text that is already in the buffer.
  std::string controls(10000, '\x01');
  OutputBuffer out;
  out.append("prefix");
  write_json_compact(JsonValue::string(controls), out);
  std::string expected = "prefix\"";
  for (std::size_t i = 0; i < controls.size(); ++i) expected += "\\u0001";
  expected += '"';
  EXPECT_EQ(out.view(), expected);

  std::string mixed;
  for (int i = 0; i < 5000; ++i) mixed += (i % 3 == 0) ? "\"" : "ab";
  EXPECT_EQ(written_string(mixed), escaped_byte_by_byte(mixed));
}

TEST(WriteJsonCompact, ContainersAreCompactWithKeysInByteOrder) {
  ValueBuilder build;
  EXPECT_EQ(written(build.array({})), "[]");
  EXPECT_EQ(written(build.object({})), "{}");
  EXPECT_EQ(written(build.array({build.array({}), build.object({})})), "[[],{}]");

  JsonValue object = build.object({
      {"b", unsigned_number(1)},
      {"\xc3\xa9", JsonValue::boolean(true)},
      {"B", JsonValue::null()},
      {"a\"", JsonValue::string("x\ny")},
      {"b", unsigned_number(2)},  // the later value wins
      {"", build.array({unsigned_number(1), JsonValue::null()})},
  });
  EXPECT_EQ(written(object),
            "{\"\":[1,null],\"B\":null,\"a\\\"\":\"x\\ny\",\"b\":2,\"\xc3\xa9\":true}");
}

TEST(WriteJsonCompact, NestedValues) {
  ValueBuilder build;
  JsonValue inner =
      build.object({{"k", build.array({JsonValue::string("v"), unsigned_number(0)})}});
  JsonValue value =
      build.array({inner, build.array({build.array({inner})}), JsonValue::boolean(false)});
  EXPECT_EQ(written(value), "[{\"k\":[\"v\",0]},[[{\"k\":[\"v\",0]}]],false]");

  // Deep nesting, as deep as the reader lets text nest.
  JsonValue deep = JsonValue::null();
  for (int depth = 0; depth < 127; ++depth) deep = build.array({deep});
  EXPECT_EQ(written(deep), std::string(127, '[') + "null" + std::string(127, ']'));
}

// Repeats `text` `count` times.
std::string repeated(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

TEST(WriteJsonCompact, NestingFarDeeperThanAnyReadValue) {
  ValueBuilder build;
  EXPECT_EQ(written(build.nested(unsigned_number(7), 2)), "[{\"k\":[{\"k\":7}]}]");

  // A million levels, then a sibling written after all of them close.
  constexpr std::size_t pairs = 500000;
  JsonValue deep = build.array({build.nested(JsonValue::null(), pairs), JsonValue::boolean(true)});
  std::string text = written(deep);
  std::string expected =
      "[" + repeated("[{\"k\":", pairs) + "null" + repeated("}]", pairs) + ",true]";
  ASSERT_EQ(text.size(), expected.size());
  auto difference = std::mismatch(text.begin(), text.end(), expected.begin()).first;
  EXPECT_EQ(difference, text.end()) << "differs at byte " << (difference - text.begin());
}

TEST(WriteJsonCompact, AppendsToWhatTheBufferHolds) {
  OutputBuffer out;
  write_json_compact(JsonValue::boolean(true), out);
  write_json_compact(JsonValue::string("s"), out);
  EXPECT_EQ(out.view(), "true\"s\"");
}

// Strings that lie in the buffer's verbatim source are copied as they are:
// the reader's views of strings without escapes, any part of them, at any
// distance from the end of the source, write as the general writer does.
TEST(WriteJsonString, StringsOfTheVerbatimSourceWriteAsTheGeneralWriterDoes) {
  std::string text = "[";
  for (std::size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 200}) {
    text += "\"" + std::string(length, 'a') + "\xC3\xA9\x7F/\",\"e\\u0301\\n" +
            std::string(length, 'b') + "\",";
  }
  text += "\"last\"]";
  for (std::size_t end = text.size(); end > text.size() - 80; --end) {
    // The same strings with less and less text after them.
    std::string prefix = text.substr(0, text.rfind(',', end - 1)) + "]";
    // In storage of its exact size, so that the address sanitizer sees a
    // read past its end.
    auto storage = std::make_unique<char[]>(prefix.size());
    std::memcpy(storage.get(), prefix.data(), prefix.size());
    std::string_view shortened(storage.get(), prefix.size());
    Arena arena;
    Result<JsonValue> read = parse_json_text(shortened, arena);
    ASSERT_TRUE(read.ok()) << shortened;
    OutputBuffer verbatim;
    VerbatimSource source(verbatim, shortened);
    write_json_compact(read.value(), verbatim);
    EXPECT_EQ(verbatim.view(), written(read.value()));
    for (const JsonValue& element : read.value().as_array()) {
      std::string_view string = element.as_string();
      for (std::size_t cut = 0; cut <= string.size(); cut += 7) {
        verbatim.clear();
        write_json_string(string.substr(cut), verbatim);
        EXPECT_EQ(verbatim.view(), written_string(string.substr(cut)));
      }
    }
  }
  // A string outside the source is looked at, even when the source is set.
  OutputBuffer out;
  VerbatimSource source(out, text);
  write_json_string("a\"b\n", out);
  EXPECT_EQ(out.view(), "\"a\\\"b\\n\"");
}

}  // namespace
}  // namespace vespatil::json
