// The JSON parsing suite (tests/data/json-test-suite): y_ files must read, n_ files must
// be refused, i_ files have the outcome our rules give, listed below.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json/reader_messages.h"
#include "tests/json/read_outcome.h"

namespace vespatil::json {
namespace {

namespace fs = std::filesystem;
using testing::checked_read_outcome;

// The build passes the data directory in as a macro. The path is ready before main starts the
// tests, which share it and only read it.
const fs::path suite = fs::path(VESPATIL_TEST_DATA_DIR) / "json-test-suite";

// Binary mode keeps the bytes untranslated, which matters because the expected outcomes quote byte
// indexes and columns, and some inputs are not valid UTF-8 at all. A path that cannot be opened
// gives an empty string, not an exception.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks only at the folder's direct entries and matches on the bare file name, so an empty prefix
// takes every entry. A folder that does not exist throws from the iterator's constructor.
std::vector<fs::path> files_starting_with(const fs::path& folder, std::string_view prefix) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
  }
  // A directory iterator promises no order; sorting makes failures appear in the same order on
  // every run.
  std::sort(files.begin(), files.end());
  return files;
}

// An accepted text comes back as written JSON, which can start only with a bracket, a brace, a
// quote, a minus, a digit or the first letter of true, false or null. Neither prefix starts that
// way, so the two kinds of outcome cannot be confused.
bool is_refusal(const std::string& outcome) {
  return outcome.starts_with("utf-8: ") || outcome.starts_with("error: ");
}

TEST(ParsingSuite, AcceptsEveryYFile) {
  std::vector<fs::path> files = files_starting_with(suite / "test_parsing", "y_");
  // The exact count guards the loop: with an empty folder it would run zero times and the test
  // would pass having checked nothing. Adding or removing a data file means changing this number.
  ASSERT_EQ(files.size(), 95u);
  for (const fs::path& file : files) {
    std::string outcome = checked_read_outcome(file_bytes(file));
    // A refusal does not stop the loop, so one run names every y_ file that fails.
    EXPECT_FALSE(is_refusal(outcome)) << file.filename() << ": " << outcome;
    // What the writer makes of it reads back to the same text.
    EXPECT_EQ(checked_read_outcome(outcome), outcome) << file.filename();
  }
}

TEST(ParsingSuite, RefusesEveryNFileWithAKnownMessage) {
  using namespace reader_messages;
  // The messages are compared whole and without their position. A reader message that is new or
  // reworded outside these constants fails the test until it is listed here.
  const std::set<std::string> messages = {
      eof_while_parsing_list,
      eof_while_parsing_object,
      eof_while_parsing_string,
      eof_while_parsing_value,
      expected_colon,
      expected_list_comma_or_end,
      expected_object_comma_or_end,
      expected_ident,
      expected_value,
      invalid_escape,
      invalid_number,
      number_out_of_range,
      control_character_in_string,
      key_must_be_a_string,
      lone_leading_surrogate,
      trailing_comma,
      trailing_characters,
      unexpected_end_of_hex_escape,
      recursion_limit_exceeded,
  };
  // A set drops duplicates, so this also proves that the nineteen constants have nineteen
  // different texts. Two that shared a wording would leave eighteen.
  ASSERT_EQ(messages.size(), 19u);
  std::vector<fs::path> files = files_starting_with(suite / "test_parsing", "n_");
  ASSERT_EQ(files.size(), 188u);
  for (const fs::path& file : files) {
    std::string bytes = file_bytes(file);
    // Bytes that are not UTF-8 count as refused already, since that check comes ahead of parsing.
    // There is no parser message to look up for them.
    if (!is_valid_utf8(bytes)) continue;
    // A fresh arena for each file keeps one parse from affecting the next. It and the bytes are
    // declared before the result, so both outlive whatever the result may refer to.
    Arena arena;
    Result<JsonValue> read = parse_json_text(bytes, arena);
    // This has to be an ASSERT, because the lines below ask for the error, which exists only when
    // the read failed. The streamed text is evaluated only on failure, so the value is not touched
    // for a refused file.
    ASSERT_FALSE(read.ok()) << file.filename() << " reads as " << testing::compact(read.value());
    EXPECT_TRUE(messages.contains(read.error().message)) << read.error().message;
    EXPECT_GE(read.error().line, 1u);
  }
}

// Worked out from the rules: numbers scale by the table and fail only on
// overflow; surrogate escapes must pair; the UTF-8 check comes first; the
// nesting budget stops at the 128th bracket; a byte-order mark is no value.
const std::map<std::string, std::string> implementation_defined = {
    {"i_number_double_huge_neg_exp.json", "[0.0]"},
    {"i_number_huge_exp.json", "error: number out of range at line 1 column 17"},
    {"i_number_neg_int_huge_exp.json", "error: number out of range at line 1 column 9"},
    {"i_number_pos_double_huge_exp.json", "error: number out of range at line 1 column 10"},
    {"i_number_real_neg_overflow.json", "error: number out of range at line 1 column 15"},
    {"i_number_real_pos_overflow.json", "error: number out of range at line 1 column 14"},
    {"i_number_real_underflow.json", "[0.0]"},
    {"i_number_too_big_neg_int.json", "[-1.2312312312312312e+29]"},
    {"i_number_too_big_pos_int.json", "[1e+20]"},
    {"i_number_very_big_negative_int.json", "[-2.3746237467327687e+47]"},
    {"i_object_key_lone_2nd_surrogate.json",
     "error: lone leading surrogate in hex escape at line 1 column 8"},
    {"i_string_1st_surrogate_but_2nd_missing.json",
     "error: unexpected end of hex escape at line 1 column 9"},
    {"i_string_1st_valid_surrogate_2nd_invalid.json",
     "error: lone leading surrogate in hex escape at line 1 column 14"},
    {"i_string_UTF-16LE_with_BOM.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 0"},
    {"i_string_UTF-8_invalid_sequence.json",
     "utf-8: invalid utf-8 sequence of 1 bytes from index 7"},
    {"i_string_UTF8_surrogate_U+D800.json",
     "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"i_string_incomplete_surrogate_and_escape_valid.json",
     "error: unexpected end of hex escape at line 1 column 10"},
    {"i_string_incomplete_surrogate_pair.json",
     "error: lone leading surrogate in hex escape at line 1 column 8"},
    {"i_string_incomplete_surrogates_escape_valid.json",
     "error: lone leading surrogate in hex escape at line 1 column 14"},
    {"i_string_invalid_lonely_surrogate.json",
     "error: unexpected end of hex escape at line 1 column 9"},
    {"i_string_invalid_surrogate.json", "error: unexpected end of hex escape at line 1 column 9"},
    {"i_string_invalid_utf-8.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"i_string_inverted_surrogates_U+1D11E.json",
     "error: lone leading surrogate in hex escape at line 1 column 8"},
    {"i_string_iso_latin_1.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"i_string_lone_second_surrogate.json",
     "error: lone leading surrogate in hex escape at line 1 column 8"},
    {"i_string_lone_utf8_continuation_byte.json",
     "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"i_string_not_in_unicode_range.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"i_string_overlong_sequence_2_bytes.json",
     "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"i_string_overlong_sequence_6_bytes.json",
     "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"i_string_overlong_sequence_6_bytes_null.json",
     "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"i_string_truncated-utf-8.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"i_string_utf16BE_no_BOM.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 5"},
    {"i_string_utf16LE_no_BOM.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 4"},
    {"i_structure_500_nested_arrays.json", "error: recursion limit exceeded at line 1 column 128"},
    {"i_structure_UTF-8_BOM_empty_object.json", "error: expected value at line 1 column 1"},
};

TEST(ParsingSuite, IFilesHaveTheOutcomeOfOurRules) {
  std::vector<fs::path> files = files_starting_with(suite / "test_parsing", "i_");
  // Equal counts here and a successful lookup for each file below make a one-to-one match: file
  // names are unique within a folder, so no table entry can be left without its file.
  ASSERT_EQ(files.size(), implementation_defined.size());
  for (const fs::path& file : files) {
    auto expected = implementation_defined.find(file.filename().string());
    // Stops before the end iterator would be dereferenced below, and names the file that needs an
    // entry.
    ASSERT_NE(expected, implementation_defined.end()) << file.filename() << " has no outcome";
    // Compares the whole outcome, position included, so a shift of one column fails even when the
    // message stays the same.
    EXPECT_EQ(checked_read_outcome(file_bytes(file)), expected->second) << file.filename();
  }
}

TEST(TransformSuite, EachFileReadsAndWritesAsOurRulesSay) {
  // Integers stay exact while 64 bits hold them: 10000000000000000999 is below 2^64 and keeps its
  // digits, while -9223372036854775809 is one below the signed minimum and becomes a double. A
  // double keeps a fraction or exponent when written, so 1e6 gives 1000000.0, and
  // 1.000000000000000005 rounds to 1.0 because the next double is about 2.2e-16 away. A repeated
  // key leaves a single member.
  const std::map<std::string, std::string> expected_outcomes = {
      {"number_-9223372036854775808.json", "[-9223372036854775808]"},
      {"number_-9223372036854775809.json", "[-9.223372036854776e+18]"},
      {"number_1.0.json", "[1.0]"},
      {"number_1.000000000000000005.json", "[1.0]"},
      {"number_1000000000000000.json", "[1000000000000000]"},
      {"number_10000000000000000999.json", "[10000000000000000999]"},
      {"number_1e-999.json", "[0.0]"},
      {"number_1e6.json", "[1000000.0]"},
      {"number_9223372036854775807.json", "[9223372036854775807]"},
      {"number_9223372036854775808.json", "[9223372036854775808]"},
      // Keys in byte order: the decomposed e-acute (0x65 0xCC 0x81) first.
      {"object_key_nfc_nfd.json", "{\"e\xcc\x81\":\"NFD\",\"\xc3\xa9\":\"NFC\"}"},
      {"object_key_nfd_nfc.json", "{\"e\xcc\x81\":\"NFD\",\"\xc3\xa9\":\"NFC\"}"},
      {"object_same_key_different_values.json", "{\"a\":2}"},
      {"object_same_key_same_value.json", "{\"a\":1}"},
      {"object_same_key_unclear_values.json", "{\"a\":-0.0}"},
      {"string_1_escaped_invalid_codepoint.json",
       "error: unexpected end of hex escape at line 1 column 9"},
      {"string_1_invalid_codepoint.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"string_2_escaped_invalid_codepoints.json",
       "error: lone leading surrogate in hex escape at line 1 column 14"},
      {"string_2_invalid_codepoints.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"string_3_escaped_invalid_codepoints.json",
       "error: lone leading surrogate in hex escape at line 1 column 14"},
      {"string_3_invalid_codepoints.json", "utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"string_with_escaped_NULL.json", "[\"A\\u0000B\"]"},
  };
  // The empty prefix takes the whole folder, so a stray file there breaks the count below.
  std::vector<fs::path> files = files_starting_with(suite / "test_transform", "");
  ASSERT_EQ(files.size(), expected_outcomes.size());
  for (const fs::path& file : files) {
    auto expected = expected_outcomes.find(file.filename().string());
    ASSERT_NE(expected, expected_outcomes.end()) << file.filename() << " has no outcome";
    EXPECT_EQ(checked_read_outcome(file_bytes(file)), expected->second) << file.filename();
  }
}

}  // namespace
}  // namespace vespatil::json
