// Localized texts and maps read from text: an entry as an object (its keys in
// either order, as a stored form writes them or not) or as a pair, a map's
// order and repeats, and the check of a map for a display name, which must
// give the errors of a full read.
#include "src/datatype/localized_text_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "src/datatype/display_name.h"
#include "src/datatype/file_list_messages.h"
#include "src/datatype/member_rules.h"
#include "tests/src/datatype/reading.h"

namespace vespatil::filelist {
namespace {

namespace m = messages;

std::string string_error(std::string_view found) {
  return std::string(m::invalid_type) + std::string(found) + std::string(m::expected) +
         std::string(m::expected_string);
}

// What an entry's text reads as: "direction|value", or the message.
std::string text_outcome(std::string_view input) {
  testing::RulesReading reading(input);
  LocalizedStringValue text;
  bool kept = read_localized_text(reading.rules, text);
  reading.expect_read_whole();
  if (!kept) return reading.rules.failure().to_error().message;
  return std::string(text.direction) + "|" + std::string(text.value);
}

struct Case {
  std::string_view input;
  std::string expected;
};

TEST(LocalizedTextReader, AnEntryIsAnObjectInEitherKeyOrderOrAPair) {
  const Case cases[] = {
      // As a stored form writes it, and the same with blanks or the other order.
      {R"({"direction":"rtl","value":"v"})", "rtl|v"},
      {R"({ "direction" : "rtl" , "value" : "v" })", "rtl|v"},
      {R"({"value":"v","direction":"rtl"})", "rtl|v"},
      {R"({"direction":"rtl","other":1,"value":"v"})", "rtl|v"},
      {R"({"direction":"rtl","value":"v","other":[1]})", "rtl|v"},
      {R"({"value":"v"})", "|v"},
      {R"({"direction":"d"})", "d|"},
      {R"({"x":{"value":5}})", "|"},
      {"{}", "|"},
      // Escaped keys are the same keys.
      {R"({"v\u0061lue":"v"})", "|v"},
      // The last repeat counts, and a broken one is replaced.
      {R"({"value":"a","value":"b"})", "|b"},
      {R"({"value":5,"value":"v"})", "|v"},
      {R"({"value":"v","value":5})", string_error("integer `5`")},
      // Of two broken keys, "direction" is reported, whatever their order.
      {R"({"value":1,"direction":2})", string_error("integer `2`")},
      {R"({"direction":null,"value":true})", string_error(m::found_null)},
      // Keys are compared exactly.
      {R"({"Value":"v","DIRECTION":"d"})", "|"},
      {R"(["ltr","v"])", "ltr|v"},
      {R"(["ltr"])", "ltr|"},
      {"[]", "|"},
      {R"(["ltr",5])", string_error("integer `5`")},
      {R"([5,"v"])", string_error("integer `5`")},
      // A pair's type error is reported before its length.
      {R"(["a",{},"c"])", string_error(m::found_object)},
      {R"(["a","b","c"])", std::string(m::invalid_length) + "3" + std::string(m::expected) +
                               std::string(m::expected_fewer_elements)},
      {R"(["a","b",[1,2],4])", std::string(m::invalid_length) + "4" + std::string(m::expected) +
                                   std::string(m::expected_fewer_elements)},
      {R"("v")", std::string(m::invalid_type) + R"(string "v")" + std::string(m::expected) +
                     std::string(m::expected_localized_string)},
      {"null", std::string(m::invalid_type) + std::string(m::found_null) +
                   std::string(m::expected) + std::string(m::expected_localized_string)},
  };
  for (const Case& c : cases) EXPECT_EQ(text_outcome(c.input), c.expected) << c.input;
}

// An entry read and written back: in its stored form it is kept as its own
// text and written as one copy of it; any other form is written from its two
// texts. Both ways give the same bytes. Each entry is in a map followed by
// blanks: a one-step match needs room for a token's whole load past it.
TEST(LocalizedTextReader, AnEntryInItsStoredFormIsWrittenAsItsOwnText) {
  struct SpanCase {
    std::string_view input;
    bool kept_as_text;
    std::string_view written;
  };
  const SpanCase cases[] = {
      {R"({"direction":"rtl","value":"v"})", true, R"({"direction":"rtl","value":"v"})"},
      {R"({"direction":"","value":"日本 😀"})", true, R"({"direction":"","value":"日本 😀"})"},
      {R"({"direction":"","value":""})", true, R"({"direction":"","value":""})"},
      // Not compact, not in order, escaped, with another key, or a pair.
      {R"({ "direction":"rtl","value":"v"})", false, R"({"direction":"rtl","value":"v"})"},
      {R"({"direction":"rtl","value" :"v"})", false, R"({"direction":"rtl","value":"v"})"},
      {R"({"value":"v","direction":"rtl"})", false, R"({"direction":"rtl","value":"v"})"},
      {R"({"direction":"r\u0074l","value":"v"})", false, R"({"direction":"rtl","value":"v"})"},
      {R"({"direction":"rtl","value":"a\"b\/"})", false, R"({"direction":"rtl","value":"a\"b/"})"},
      {R"({"direction":"rtl","value":"v","x":1})", false, R"({"direction":"rtl","value":"v"})"},
      {R"(["rtl","v"])", false, R"({"direction":"rtl","value":"v"})"},
  };
  for (const SpanCase& c : cases) {
    const std::string input = R"({"en":)" + std::string(c.input) + "}" + std::string(16, ' ');
    testing::RulesReading reading(input);
    LocalizedMap map;
    ASSERT_FALSE(read_localized_entries(reading.rules, map)) << c.input;
    reading.expect_read_whole();
    ASSERT_EQ(map.size(), 1u) << c.input;
    LocalizedStringValue text = map.entries()[0].text;
    EXPECT_EQ(!text.stored_form.empty(), c.kept_as_text) << c.input;
    if (c.kept_as_text) {
      EXPECT_EQ(text.stored_form, c.input);
      EXPECT_EQ(text.stored_form.data(), input.data() + 6) << c.input;
    }
    json::OutputBuffer out;
    json::VerbatimSource verbatim(out, input);
    map.write_json(out);
    EXPECT_EQ(out.view(), R"({"en":)" + std::string(c.written) + "}") << c.input;
    out.clear();
    text.write_json(out);
    EXPECT_EQ(out.view(), c.written) << c.input;
    // The same text written from its two texts.
    out.clear();
    text.stored_form = {};
    text.write_json(out);
    EXPECT_EQ(out.view(), c.written) << c.input;
  }
}

// What a map reads as: "code=value;" per entry in its order, or the message.
std::string map_outcome(std::string_view input) {
  testing::RulesReading reading(input);
  LocalizedMap map;
  RuleFailure failure = read_localized_entries(reading.rules, map);
  reading.expect_read_whole();
  if (failure) {
    EXPECT_TRUE(map.empty()) << input;
    return failure.to_error().message;
  }
  std::string entries;
  for (const LocalizedEntry& entry : map) {
    entries.append(entry.language).append("=").append(entry.text.value).append(";");
  }
  return entries;
}

const Case map_cases[] = {
    {"{}", ""},
    {R"({"de":["","d"],"en":["","e"]})", "de=d;en=e;"},
    {R"({"en":["","e"],"de":["","d"],"":["","n"]})", "=n;de=d;en=e;"},
    {R"({"en":["","1"],"de":["","d"],"en":["","2"]})", "de=d;en=2;"},
    // Byte order, codes exactly as written.
    {R"({"en-US":["","u"],"en":["","e"],"EN":["","E"]})", "EN=E;en=e;en-US=u;"},
    // A broken entry that a repeat replaces does not count.
    {R"({"en":5,"en":["","e"]})", "en=e;"},
    {R"({"en":["","e"],"en":5})", std::string(m::invalid_type) + "integer `5`" +
                                      std::string(m::expected) +
                                      std::string(m::expected_localized_string)},
    // The first broken entry in key order is reported, not the first read.
    {R"({"fr":["a","b","c"],"de":{"value":1}})", string_error("integer `1`")},
    {R"({"de":{"value":1},"fr":["a","b","c"]})", string_error("integer `1`")},
    {R"({"b":["",false],"a":["",true]})", string_error(m::found_true)},
};

TEST(LocalizedTextReader, AMapIsInCodeOrderWithTheLastRepeatKept) {
  for (const Case& c : map_cases) EXPECT_EQ(map_outcome(c.input), c.expected) << c.input;
}

// The check for a display name gives the errors of a full read, with a
// title choice or without, and offers the title's entries in code order.
TEST(LocalizedTextReader, AMapOnlyCheckedGivesTheErrorsAndTitleOfAFullRead) {
  for (std::optional<std::string_view> language :
       {std::optional<std::string_view>(), std::optional<std::string_view>("de"),
        std::optional<std::string_view>("en")}) {
    for (const Case& c : map_cases) {
      // The full read: its message, or the title its whole map gives.
      std::string full_error;
      std::string full_title;
      {
        testing::RulesReading reading(c.input);
        LocalizedMap map;
        if (RuleFailure failure = read_localized_entries(reading.rules, map)) {
          full_error = failure.to_error().message;
        } else {
          TitleChoice choice(language);
          for (const LocalizedEntry& entry : map) choice.offer(entry.language, entry.text.value);
          full_title = std::string(choice.chosen());
        }
      }
      for (bool shown : {false, true}) {
        testing::RulesReading reading(c.input);
        TitleChoice choice(language);
        // What an earlier repeat of the title offered is forgotten.
        choice.offer("en", "earlier");
        bool kept = check_localized_map(reading.rules, shown ? &choice : nullptr);
        reading.expect_read_whole();
        std::string outcome = kept ? "" : reading.rules.failure().to_error().message;
        EXPECT_EQ(outcome, full_error) << c.input << " shown " << shown;
        if (shown && kept) {
          EXPECT_EQ(choice.chosen(), full_title) << c.input << " in " << language.value_or("-");
        }
      }
    }
  }
}

}  // namespace
}  // namespace vespatil::filelist
