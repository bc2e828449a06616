// The file-list vectors of the two entries (tests/data/vectors), as far as
// they depend on the UTF-8 check and the reader: every vector whose input is
// not UTF-8 or not one JSON value must expect exactly our error text, and every
// other vector must expect something else.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "json/arena.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "tests/support/filelist_vectors.h"

namespace vespatil::json {
namespace {

TEST(FileListVectors, ErrorsOfTheCheckAndTheReaderMatch) {
  const testing::FileListVectors& loaded = testing::committed_filelist_vectors();
  for (const std::string& problem : loaded.problems) ADD_FAILURE() << problem;
  ASSERT_FALSE(loaded.vectors.empty()) << "the vector file was not found or holds no case";
  int utf8_faults = 0;
  int reader_faults = 0;
  int read = 0;
  for (const testing::FileListVector& vector : loaded.vectors) {
    const std::string& input = vector.input;
    std::string expected_error = vector.expect_ok ? std::string() : vector.expect_text;
    std::uint64_t id = vector.id;

    std::string utf8_lead =
        vector.render ? "Invalid UTF-8 in resolved: " : "Invalid UTF-8 in value: ";
    std::string json_lead = vector.render ? "Invalid JSON: " : "Invalid JSON value: ";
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
