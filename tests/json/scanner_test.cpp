// The scanner's own steps beside the value reader: skipping a value checks
// exactly what reading it does, and the key-token match consumes exactly
// what reading the key would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/number_reader.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/structural.h"
#include "json/utf8.h"
#include "tests/json/suite_texts.h"

namespace vespatil::json {
namespace {

// "ok" and where the cursor stopped, or the error text.
std::string skip_outcome(std::string_view text) {
  Scanner scanner(text);
  scanner.skip_whitespace();
  scanner.skip_value();
  scanner.expect_end();
  return scanner.failed() ? error_text(scanner.error()) : "ok";
}

std::string read_outcome(std::string_view text) {
  Arena arena;
  auto read = parse_json_text(text, arena);
  return read ? "ok" : error_text(read.error());
}

// The suite's texts that are UTF-8, which the scanner reads as JSON.
std::vector<std::string> suite_texts() {
  std::vector<std::string> texts;
  for (std::string& text : testing::suite_texts()) {
    if (is_valid_utf8(text)) texts.push_back(std::move(text));
  }
  return texts;
}

TEST(ScannerSkip, AgreesWithTheReaderOnEveryText) {
  std::vector<std::string> texts = suite_texts();
  ASSERT_GT(texts.size(), 300u) << "the conformance suite is missing";
  const std::string more[] = {
      "",
      " ",
      "[",
      "[1,]",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{\"a\":1,",
      "\"\\ud800\"",
      "\"\\u12\"",
      "tru",
      "nul",
      "-",
      "1e",
      "[[[]]]",
      "{\"a\":{\"b\":[{}]}} x",
      "\"a\\qb\"",
      "\"\\uDC00\"",
      std::string(127, '[') + std::string(127, ']'),
      std::string(128, '[') + std::string(128, ']'),
  };
  texts.insert(texts.end(), std::begin(more), std::end(more));
  for (const std::string& text : texts) {
    EXPECT_EQ(skip_outcome(text), read_outcome(text)) << text.substr(0, 80);
  }
}

// Numbers are skipped without working out their value where that cannot
// fail: the outcome is the reader's for every shape, at every distance from
// the end of the text.
TEST(ScannerSkip, AgreesWithTheReaderOnNumbersOfEveryShape) {
  const std::string digits = "1234567890123456789012345678901234567890123456789012345678901234567";
  const std::string long_whole = "1" + std::string(400, '0');
  for (std::string_view lead : {"", "-", "0", "-0", "9", "-9", "00", "-x"}) {
    for (std::size_t length : {0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65}) {
      for (std::string_view after :
           {"", ".", ".5", ".12345678901234567", ".5.", "e3", "E-2", ".5e1", "x", "1e400"}) {
        for (std::size_t trailing : {0, 1, 7, 8, 9}) {
          std::string text = "[" + std::string(lead) + digits.substr(0, length) +
                             std::string(after) + "]" + std::string(trailing, ' ');
          EXPECT_EQ(skip_outcome(text), read_outcome(text)) << text;
        }
      }
    }
  }
  for (std::string text : {long_whole, long_whole + ".5", "-" + long_whole, long_whole + "0"}) {
    EXPECT_EQ(skip_outcome(text), read_outcome(text)) << text.substr(0, 20);
  }
}

TEST(ScannerKeyToken, ConsumesWhatReadingTheKeyWould) {
  constexpr KeyToken name = KeyToken::of("name");
  struct Case {
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {R"({"name":  "a.png"            })", true},
      {R"({"name" : "a.png"            })", false},  // not the compact form
      {R"({"names":"a.png"             })", false},
      {R"({"nam":"a.png"               })", false},
      {R"({"n\u0061me":"a.png"         })", false},  // the same key, escaped
      {R"({"name":"a"})", false},                    // too short to compare in one block
  };
  for (const Case& c : cases) {
    Arena arena;
    Scanner matched(c.text);
    ASSERT_TRUE(matched.begin_object());
    EXPECT_EQ(matched.match_key_token(name), c.matches) << c.text;
    Scanner general(c.text);
    ASSERT_TRUE(general.begin_object());
    std::string_view key = general.read_key(arena);
    if (c.matches) {
      EXPECT_EQ(key, "name");
      EXPECT_EQ(matched.cursor(), general.cursor()) << c.text;
    } else {
      // Nothing consumed: the key can still be read in general.
      EXPECT_EQ(matched.read_key(arena), key) << c.text;
    }
  }
}

// A compact object of two plain strings is taken in one step exactly where
// reading it member by member gives those two strings and stops at the same
// place; anything else is left whole for that reading.
TEST(ScannerKeyToken, TakesACompactStringPairAsReadingItWould) {
  constexpr KeyToken direction = KeyToken::of("direction");
  constexpr KeyToken value = KeyToken::of("value");
  const std::string long_text(70, 'x');
  struct Case {
    std::string text;
    bool taken;
  };
  const std::string padding(20, ' ');
  const Case cases[] = {
      {R"({"direction":"ltr","value":"Report"})" + padding, true},
      {R"({"direction":"","value":""})" + padding, true},
      {R"({"direction":"ltr","value":"Rapport \u00e9t\u00e9"})" + padding, false},
      {R"({"direction":"ltr","value":"Rapport été"})" + padding, true},
      {R"({"direction":"ltr","value":"a"b"})" + padding, false},
      {R"({"direction":"ltr","value":")" + long_text + R"("})" + padding, false},
      {R"({"direction":"ltr", "value":"Report"})" + padding, false},
      {R"({"direction":"ltr","value":"Report" })" + padding, false},
      {R"({"direction":"ltr","value":"Report","x":1})" + padding, false},
      {R"({"value":"Report","direction":"ltr"})" + padding, false},
      {R"({"direction":1,"value":"Report"})" + padding, false},
      {R"({"direction":"ltr","value":"Report"})", true},  // right at the end of the text
      {R"({"direction":"l","value":""})", false},         // too near the end to compare "value"
      {R"({"direction":"ltr","value":"Rep)" + padding, false},
      {"{\"direction\":\"l\ttr\",\"value\":\"R\"}" + padding, false},
  };
  // Each case after a string in a list, which has the scanner compute the
  // masks of its first window.
  auto at_case = [](Scanner& scanner, Arena& arena) {
    ASSERT_TRUE(scanner.begin_array());
    ASSERT_EQ(scanner.read_string(arena), "x");
    ASSERT_TRUE(scanner.more_elements());
  };
  for (const Case& c : cases) {
    Arena arena;
    std::string text = "[\"x\"," + c.text;
    Scanner taken(text);
    at_case(taken, arena);
    std::string_view a, b;
    ASSERT_EQ(taken.take_compact_string_pair(direction, value, a, b), c.taken) << c.text;
    Scanner general(text);
    at_case(general, arena);
    if (!c.taken) {
      EXPECT_EQ(taken.cursor(), general.cursor()) << c.text;
      continue;
    }
    ASSERT_TRUE(general.begin_object());
    EXPECT_EQ(general.read_key(arena), "direction");
    EXPECT_EQ(general.read_string(arena), a) << c.text;
    ASSERT_TRUE(general.more_members());
    EXPECT_EQ(general.read_key(arena), "value");
    EXPECT_EQ(general.read_string(arena), b) << c.text;
    EXPECT_FALSE(general.more_members());
    EXPECT_FALSE(general.failed());
    EXPECT_EQ(taken.cursor(), general.cursor()) << c.text;
  }
  // At the nesting limit the object is not taken: opening it fails.
  for (unsigned lists : {max_nesting_depth - 1, max_nesting_depth}) {
    std::string text =
        std::string(lists, '[') + R"("x",{"direction":"ltr","value":"Report"})" + padding;
    Arena arena;
    Scanner scanner(text);
    for (unsigned level = 0; level < lists; ++level) ASSERT_TRUE(scanner.begin_array());
    ASSERT_EQ(scanner.read_string(arena), "x");
    ASSERT_TRUE(scanner.more_elements());
    std::string_view a, b;
    bool below_limit = lists < max_nesting_depth;
    EXPECT_EQ(scanner.take_compact_string_pair(direction, value, a, b), below_limit);
    if (!below_limit) {
      EXPECT_FALSE(scanner.begin_object());
      EXPECT_TRUE(scanner.failed());
    }
  }
}

// Short integers are read eight digits at a time where sixteen bytes of text
// are left, a digit at a time nearer the end: either way the number, the
// cursor and the error are the general reader's, for runs of every length
// followed by every kind of byte, at every distance from the end.
TEST(ScannerNumbers, ReadAsTheGeneralReaderReadsThem) {
  const std::string digits = "12345678901234567890123";
  for (std::string_view lead : {"", "0", "-", "9"}) {
    for (std::size_t length = 0; length <= 21; ++length) {
      for (std::string_view after : {"", ",", "]", ".5", "e3", "E+1", "x", " ", "0"}) {
        for (std::size_t trailing = 0; trailing <= 17; ++trailing) {
          std::string text = std::string(lead) + digits.substr(0, length) + std::string(after) +
                             std::string(trailing, ' ');
          if (text.empty()) continue;
          NumberRead general = json::read_number(text.data(), text.data() + text.size());
          Scanner scanner(text);
          JsonNumber number = scanner.read_number();
          std::string where = "\"" + text + "\"";
          if (general.error_message != nullptr) {
            ASSERT_TRUE(scanner.failed()) << where;
            ASSERT_EQ(scanner.error().message, general.error_message) << where;
            ASSERT_EQ(scanner.error().column,
                      static_cast<std::uint64_t>(general.error_position - text.data()))
                << where;
            continue;
          }
          ASSERT_FALSE(scanner.failed()) << where;
          ASSERT_EQ(scanner.cursor(), general.end) << where;
          ASSERT_EQ(number.representation(), general.number.representation()) << where;
          ASSERT_EQ(number.raw_bits(), general.number.raw_bits()) << where;
          ASSERT_EQ(number.written_fraction_digits(), general.number.written_fraction_digits())
              << where;
        }
      }
    }
  }
}

// The scanner reads the masks of the structural pass a window of blocks at a
// time: strings, escapes and blanks read the same wherever they fall.
TEST(ScannerWindows, StringsEscapesAndBlanksReadTheSameAtEveryOffset) {
  const std::string window_and_more(structural::StopWindow::capacity * structural::block_size + 70,
                                    'x');
  for (std::size_t offset = 0; offset < window_and_more.size(); offset += 3) {
    for (std::string_view blanks : {"", " ", "\n\t\r   "}) {
      std::string text = "[\"" + window_and_more.substr(0, offset) + "\\\"\\\\\\n\\u00e9\"" +
                         std::string(blanks) + ",\"" + window_and_more.substr(offset) + "\"" +
                         std::string(offset % 130, ' ') + "]";
      Arena arena;
      Scanner scanner(text);
      ASSERT_TRUE(scanner.begin_array());
      ASSERT_EQ(scanner.read_string(arena), window_and_more.substr(0, offset) + "\"\\\n\xC3\xA9")
          << offset;
      ASSERT_TRUE(scanner.more_elements()) << offset;
      ASSERT_EQ(scanner.read_string(arena), window_and_more.substr(offset)) << offset;
      ASSERT_FALSE(scanner.more_elements()) << offset;
      scanner.expect_end();
      ASSERT_FALSE(scanner.failed()) << offset << ": " << error_text(scanner.error());
    }
  }
}

// Hex digits are read four or eight in one word: every byte at every place
// is taken as its digit's value or refuses the escape.
TEST(ScannerEscapes, HexDigitsAreReadAsTheirValuesAndAnyOtherByteIsRefused) {
  auto digit_value = [](char byte) {
    std::size_t at = std::string_view("0123456789abcdef0123456789ABCDEF").find(byte);
    return at == std::string_view::npos ? -1 : static_cast<int>(at % 16);
  };
  for (std::string around : {"0000", "fFfF", "9aA0", "7e3B"}) {
    for (std::size_t place = 0; place < 4; ++place) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string digits = around;
        digits[place] = static_cast<char>(byte);
        std::int32_t expected = 0;
        for (char digit : digits) {
          int value = digit_value(digit);
          expected = value < 0 || expected < 0 ? -1 : expected * 16 + value;
        }
        ASSERT_EQ(hex_code_unit(digits.data()), expected) << around << " " << place << " " << byte;
        // Two runs read as one word, the changed run first and second.
        std::int64_t other = hex_code_unit(around.data());
        std::int64_t first = expected < 0 ? -1 : expected | other << 32;
        std::int64_t second = expected < 0 ? -1 : other | std::int64_t{expected} << 32;
        ASSERT_EQ(hex_code_units(digits.data(), around.data()), first) << around << " " << place;
        ASSERT_EQ(hex_code_units(around.data(), digits.data()), second) << around << " " << place;
      }
    }
  }
}

// A string is decoded into storage that grows with it: long runs of every
// escape, from a first escape near or far from the opening quote and across
// windows, decode to their pieces, and every string read stays intact.
TEST(ScannerEscapes, LongStringsDecodeToTheirPieces) {
  struct Piece {
    std::string_view written;
    std::string_view decoded;
  };
  const Piece pieces[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\/\\b\\f\\r\\t", "/\b\f\r\t"},
      {"\\u00e9", "\xC3\xA9"},
      {"\\u0041\\u00DF\\u4e2D", "A\xC3\x9F\xE4\xB8\xAD"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\\u0000", std::string_view("\0", 1)},
      {"plain text ", "plain text "},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  std::string text = "[";
  std::vector<std::string> expected;
  unsigned state = 1;
  for (std::size_t plain_first : {0, 1, 255, 300, 700}) {
    for (std::size_t count : {1, 40, 130, 600}) {
      std::string written(plain_first, 'x');
      std::string decoded(plain_first, 'x');
      for (std::size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        const Piece& piece = pieces[(state >> 16) % std::size(pieces)];
        written += piece.written;
        decoded += piece.decoded;
      }
      text += (expected.empty() ? "\"" : ",\"") + written + "\"";
      expected.push_back(decoded);
    }
  }
  text += "]";
  Arena arena;
  Scanner scanner(text);
  std::vector<std::string_view> read;
  ASSERT_TRUE(scanner.begin_array());
  do {
    read.push_back(scanner.read_string(arena));
  } while (scanner.more_elements());
  scanner.expect_end();
  ASSERT_FALSE(scanner.failed()) << error_text(scanner.error());
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], expected[i]) << i;
}

// Each fault of an escape names the same byte after a long decoding as at
// the string's start, whether the string is read or only checked.
TEST(ScannerEscapes, FaultsNameTheirByteAfterLongDecodings) {
  namespace messages = reader_messages;
  struct Fault {
    std::string_view text;  // after the opening quote and what comes first
    const char* message;
    std::size_t column;  // counted from the fault's first byte, the first as 1
  };
  const Fault faults[] = {
      {"\\q\"", messages::invalid_escape, 2},
      {"\\u12G4\"", messages::invalid_escape, 6},
      {"\\uG234\"", messages::invalid_escape, 6},
      {"\\udc00\"", messages::lone_leading_surrogate, 6},
      // Two escapes in a row, which are read together when both are whole
      // code points.
      {"\\u0041\\u12G4\"", messages::invalid_escape, 12},
      {"\\u12G4\\u0041\"", messages::invalid_escape, 6},
      {"\\u0041\\udc00\"", messages::lone_leading_surrogate, 12},
      {"\\udc00\\u0041\"", messages::lone_leading_surrogate, 6},
      {"\\u0041\\ud800\\u0041\"", messages::lone_leading_surrogate, 18},
      {"\\u0041\\u004", messages::eof_while_parsing_string, 11},
      {"\\u0041\\u0041", messages::eof_while_parsing_string, 12},
      {"\\ud800x\"", messages::unexpected_end_of_hex_escape, 7},
      {"\\ud800\\x\"", messages::unexpected_end_of_hex_escape, 8},
      {"\\ud800\\u0041\"", messages::lone_leading_surrogate, 12},
      {"\\ud800\\u00", messages::eof_while_parsing_string, 10},
      {"\\ud800", messages::eof_while_parsing_string, 6},
      {"\\u12", messages::eof_while_parsing_string, 4},
      {"\\", messages::eof_while_parsing_string, 1},
      {"\\n", messages::eof_while_parsing_string, 2},
      {"\\nabc", messages::eof_while_parsing_string, 5},
      {"\\n\x01\"", messages::control_character_in_string, 3},
      {"\\u00e9\\n\x1F\"", messages::control_character_in_string, 9},
  };
  for (std::string first : {std::string(), std::string(700, 'x') + "\\t", [] {
                              std::string escapes;
                              for (int i = 0; i < 400; ++i) escapes += i % 3 ? "\\n" : "\\u00e9";
                              return escapes;
                            }()}) {
    for (const Fault& fault : faults) {
      std::string text = "\"" + first + std::string(fault.text);
      for (bool decode : {true, false}) {
        Arena arena;
        Scanner scanner(text);
        if (decode) {
          scanner.read_string(arena);
        } else {
          scanner.skip_string();
        }
        ASSERT_TRUE(scanner.failed()) << fault.text;
        JsonError error = scanner.error();
        EXPECT_EQ(error.message, fault.message) << fault.text << " " << first.size();
        EXPECT_EQ(error.column, 1 + first.size() + fault.column)
            << fault.text << " " << first.size();
        EXPECT_EQ(error.line, 1u);
      }
    }
  }
}

TEST(ScannerWindows, RewindingToAnEarlierWindowReadsAgainTheSame) {
  std::string text = "[";
  for (int i = 0; i < 200; ++i) text += "\"a\\\"" + std::to_string(i) + "\", ";
  text += "0]";
  Arena arena;
  Scanner scanner(text);
  ASSERT_TRUE(scanner.begin_array());
  std::vector<std::string> first;
  for (int i = 0; i < 5; ++i) {
    first.emplace_back(scanner.read_string(arena));
    ASSERT_TRUE(scanner.more_elements());
  }
  Scanner::Mark mark = scanner.mark();
  std::vector<std::string> ahead;
  for (int i = 5; i < 200; ++i) {
    ahead.emplace_back(scanner.read_string(arena));
    ASSERT_TRUE(scanner.more_elements());
  }
  scanner.rewind(mark);
  for (int i = 5; i < 200; ++i) {
    ASSERT_EQ(scanner.read_string(arena), ahead[static_cast<std::size_t>(i - 5)]) << i;
    ASSERT_EQ(ahead[static_cast<std::size_t>(i - 5)], "a\"" + std::to_string(i));
    ASSERT_TRUE(scanner.more_elements());
  }
  scanner.read_number();
  ASSERT_FALSE(scanner.more_elements());
  scanner.expect_end();
  EXPECT_FALSE(scanner.failed());
}

TEST(ScannerUtf8, TellsWhetherTheTextIsUtf8AndStopsAtBadBytesWhenAsked) {
  const std::string long_run(300, 'a');
  struct Case {
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"[\"" + long_run + "\xC3\xA9\"]", true},
      {"[\"" + long_run + "\xC3\"]", false},
      {"[\"\xFF\"," + long_run + "]", false},
      {"[\"a\"]" + long_run + "\xE2\x82", false},  // after a JSON error, at the very end
      {"\"" + long_run + "\xF0\x9F\x93", false},   // the text ends inside a sequence
      {"", true},
  };
  for (const Case& c : cases) {
    for (BadUtf8 bad_utf8 : {BadUtf8::read_on, BadUtf8::stop}) {
      Arena arena;
      Scanner scanner(c.text, bad_utf8);
      scanner.skip_whitespace();
      read_json_value(scanner, arena);
      scanner.expect_end();
      bool stopped = scanner.failed() && scanner.error().message == not_utf8_message;
      EXPECT_EQ(scanner.text_is_utf8(), c.utf8) << c.text;
      if (bad_utf8 == BadUtf8::read_on || c.utf8) {
        // The JSON error, or none, of the text read as bytes.
        EXPECT_FALSE(stopped) << c.text;
        EXPECT_EQ(scanner.failed() ? error_text(scanner.error()) : "ok", read_outcome(c.text))
            << c.text;
      }
    }
  }
  // A scanner that stops reads no further than the window with the bad byte:
  // a JSON error after it is never met.
  std::string bad_then_broken = "[\"\xFF\"," + long_run + "}";
  Scanner scanner(bad_then_broken, BadUtf8::stop);
  scanner.skip_value();
  ASSERT_TRUE(scanner.failed());
  EXPECT_STREQ(scanner.error().message.c_str(), not_utf8_message);
  EXPECT_FALSE(scanner.text_is_utf8());
}

}  // namespace
}  // namespace vespatil::json
