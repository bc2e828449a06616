// The file-list vectors of the two entries (tests/data/vectors), as far as
// they depend on the UTF-8 check and the reader: every vector whose input is
// not UTF-8 or not one JSON value must expect exactly our error text, and every
// other vector must expect something else.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "json/arena.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/utf8.h"

namespace vespatil::json {
namespace {

std::string decode_base64(std::string_view text) {
  std::array<int, 256> values;
  values.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = values[static_cast<unsigned char>(c)];
    if (value < 0) continue;  // padding
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string_view member_string(JsonObject object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string_view();
}

TEST(FileListVectors, ErrorsOfTheCheckAndTheReaderMatch) {
  const std::string path = std::string(VESPATIL_TEST_DATA_DIR) + "/vectors/filelist-vectors.jsonl";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path;
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int utf8_faults = 0;
  int reader_faults = 0;
  int read = 0;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::string_view line(file.data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;

    Arena arena;
    Result<JsonValue> vector = parse_json_text(line, arena);
    ASSERT_TRUE(vector.ok()) << error_text(vector.error());
    JsonObject fields = vector.value().as_object();
    bool render = member_string(fields, "op") == "render";
    std::string input = decode_base64(member_string(fields, "input"));
    const JsonValue* expect = fields.find("expect");
    ASSERT_NE(expect, nullptr);
    std::string expected_error(member_string(expect->as_object(), "error"));
    std::string id = std::to_string(fields.find("id")->as_number().as_unsigned());

    std::string utf8_lead = render ? "Invalid UTF-8 in resolved: " : "Invalid UTF-8 in value: ";
    std::string json_lead = render ? "Invalid JSON: " : "Invalid JSON value: ";
    if (!is_valid_utf8(input)) {
      ++utf8_faults;
      EXPECT_EQ(expected_error, utf8_lead + utf8_error_text(input)) << "vector " << id;
      continue;
    }
    Arena input_arena;
    Result<JsonValue> value = parse_json_text(input, input_arena);
    if (!value.ok()) {
      ++reader_faults;
      EXPECT_EQ(expected_error, json_lead + error_text(value.error())) << "vector " << id;
      continue;
    }
    ++read;
    EXPECT_FALSE(expected_error.starts_with(utf8_lead) || expected_error.starts_with(json_lead))
        << "vector " << id << " reads, but expects " << expected_error;
  }
  // The file holds cases of each kind; a reading fault would shift these.
  EXPECT_GT(utf8_faults, 0);
  EXPECT_GT(reader_faults, 0);
  EXPECT_GT(read, 0);
  std::cout << utf8_faults << " UTF-8 faults, " << reader_faults << " reader faults, " << read
            << " read\n";
}

}  // namespace
}  // namespace vespatil::json
