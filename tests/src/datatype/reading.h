// What the datatype's tests share: values from text and back, and a read by
// the member rules over a text, checked to take its value whole.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/value.h"
#include "json/writer.h"
#include "src/datatype/member_rules.h"

namespace vespatil::filelist::testing {

inline json::JsonValue parse(std::string_view text, json::Arena& arena) {
  auto parsed = json::parse_json_text(text, arena);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? parsed.value() : json::JsonValue();
}

inline std::string compact(const json::JsonValue& value) {
  json::OutputBuffer out;
  json::write_json_compact(value, out);
  return std::string(out.view());
}

// A scanner over `text` with the member rules over it, in an arena of its
// own.
struct RulesReading {
  explicit RulesReading(std::string_view input) noexcept
      : text(input), scanner(input), rules(scanner, arena) {}

  // After a read: no JSON error, and nothing but blanks left.
  void expect_read_whole() {
    EXPECT_FALSE(scanner.failed()) << text;
    scanner.skip_whitespace();
    EXPECT_TRUE(scanner.at_end()) << "not read whole: " << text;
  }

  std::string_view text;
  json::Arena arena;
  json::Scanner scanner;
  MemberRules rules;
};

}  // namespace vespatil::filelist::testing
