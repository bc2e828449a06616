// The tape of values read only to be written again, held to the tree's
// reader and writer: the same text, the same errors, and one entry for a
// part already in its written form.
#include "json/value_tape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/arena.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/writer.h"

namespace vespatil::json {
namespace {

struct TapeOutcome {
  std::string text;  // or the error's text
  std::size_t entries = 0;
  bool failed = false;
};

// Reads `text` onto a tape that already holds one entry, and writes it.
TapeOutcome through_tape(std::string_view text) {
  Arena arena;
  TapeStack tape(arena.storage());
  Scanner before("0");
  read_tape_value(before, arena, tape);
  Scanner scanner(text);
  scanner.skip_whitespace();
  read_tape_value(scanner, arena, tape);
  // A failed read leaves what the tape held before.
  if (scanner.failed()) {
    EXPECT_EQ(tape.size(), 1u) << text;
  }
  scanner.expect_end();
  TapeOutcome outcome;
  if (scanner.failed()) {
    outcome.failed = true;
    outcome.text = error_text(scanner.error());
    return outcome;
  }
  OutputBuffer out;
  write_tape_value({tape.data(), tape.size()}, 1, out);
  outcome.text = std::string(out.view());
  outcome.entries = tape.size() - 1;
  return outcome;
}

TapeOutcome through_tree(std::string_view text) {
  Arena arena;
  Result<JsonValue> read = parse_json_text(text, arena);
  if (!read) return {error_text(read.error()), 0, true};
  OutputBuffer out;
  write_json_compact(read.value(), out);
  return {std::string(out.view()), 0, false};
}

struct TapeCase {
  const char* name;
  std::string input;
  std::string written;
  std::size_t entries;  // on the tape: 1 when the input is its written form
};

void PrintTo(const TapeCase& c, std::ostream* os) {
  *os << c.name;
}

class TapeTable : public ::testing::TestWithParam<TapeCase> {};

TEST_P(TapeTable, WritesWhatTheTreeWrites) {
  const TapeCase& c = GetParam();
  TapeOutcome tape = through_tape(c.input);
  ASSERT_FALSE(tape.failed) << tape.text;
  EXPECT_EQ(tape.text, c.written);
  EXPECT_EQ(tape.text, through_tree(c.input).text);
  EXPECT_EQ(tape.entries, c.entries);
}

// Arrays nested `depth` deep around `inner`.
std::string nested(std::size_t depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Values, TapeTable,
    ::testing::Values(
        TapeCase{"written_form_is_one_span",
                 R"({"a":[1,"x",{"b":null,"c":[true,false]}],"d":-2.5})",
                 R"({"a":[1,"x",{"b":null,"c":[true,false]}],"d":-2.5})", 1},
        TapeCase{"a_blank_keeps_the_entries", R"({"a": 1})", R"({"a":1})", 3},
        TapeCase{"inner_written_form_stays_one_span", R"([ {"a":[1,2]}, "x" ])",
                 R"([{"a":[1,2]},"x"])", 3},
        TapeCase{"keys_sorted", R"({"b":1,"a":2,"ab":3})", R"({"a":2,"ab":3,"b":1})", 7},
        TapeCase{"repeated_key_last_wins", R"({"a":1,"a":2})", R"({"a":2})", 5},
        TapeCase{"repeats_at_every_level",
                 R"({"k":{"x":1,"x":2},"k":{"y":[{"z":1,"z":{"w":3,"w":4}}],"y":0,"y":[5]}})",
                 R"({"k":{"y":[5]}})", 24},
        TapeCase{"elements_after_containers", R"([{"b":1,"a":0},[2, 3],"x\u0041",4])",
                 R"([{"a":0,"b":1},[2,3],"xA",4])", 11},
        TapeCase{"escapes_in_keys_and_values", R"({"\u0062":"\u00e9\n","a":"\/","c\"":"\\"})",
                 "{\"a\":\"/\",\"b\":\"\xC3\xA9\\n\",\"c\\\"\":\"\\\\\"}", 7},
        TapeCase{"raw_non_ascii_stays_one_span", "{\"\xC3\xA9\":\"\xE2\x80\xA8\"}",
                 "{\"\xC3\xA9\":\"\xE2\x80\xA8\"}", 1},
        TapeCase{"numbers_in_written_form", R"([100.0,1.5,-3,0,-0.0,0.0001,18446744073709551615])",
                 R"([100.0,1.5,-3,0,-0.0,0.0001,18446744073709551615])", 1},
        TapeCase{"numbers_out_of_written_form", R"([1E2,1.50,-0,1e16,0.1e1])",
                 R"([100.0,1.5,-0.0,1e+16,1.0])", 6},
        TapeCase{"a_rewritten_number_of_the_same_length", R"([1.0e2,1])", R"([100.0,1])", 3},
        TapeCase{"empty_containers", R"({"a":[],"b":{}})", R"({"a":[],"b":{}})", 1},
        TapeCase{"empty_containers_with_blanks", R"([[ ],{ }])", R"([[],{}])", 3},
        TapeCase{"scalar_alone", R"("a\tb")", R"("a\tb")", 1},
        TapeCase{"deep_nesting_at_the_budget", nested(max_nesting_depth - 2, R"({"b":1,"a":[ ]})"),
                 nested(max_nesting_depth - 2, R"({"a":[],"b":1})"), max_nesting_depth - 2 + 5}),
    [](const ::testing::TestParamInfo<TapeCase>& param) { return std::string(param.param.name); });

TEST(Tape, FailsWhereTheTreeFailsWithItsError) {
  for (std::string text :
       {std::string(R"([1,)"), std::string(R"({"a":1,})"), std::string(R"({"a" 1})"),
        std::string(R"({"a":[1,{"b":tru}]})"), std::string(R"({"a":"\u12"})"),
        std::string(R"({"a":1})") + "x", nested(max_nesting_depth + 1, "1")}) {
    TapeOutcome tape = through_tape(text);
    TapeOutcome tree = through_tree(text);
    ASSERT_TRUE(tree.failed) << text;
    EXPECT_TRUE(tape.failed) << text;
    EXPECT_EQ(tape.text, tree.text) << text;
  }
}

}  // namespace
}  // namespace vespatil::json
