// The scanner's own steps beside the value reader: skipping a value checks
// exactly what reading it does, and the key-token match consumes exactly
// what reading the key would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/scanner.h"
#include "json/utf8.h"

namespace vespatil::json {
namespace {

namespace fs = std::filesystem;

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

std::vector<std::string> suite_texts() {
  std::vector<std::string> texts;
  const fs::path suite = fs::path(VESPATIL_TEST_DATA_DIR) / "json-test-suite";
  for (const char* folder : {"test_parsing", "test_transform"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(suite / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (is_valid_utf8(bytes)) texts.push_back(std::move(bytes));
    }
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

}  // namespace
}  // namespace vespatil::json
