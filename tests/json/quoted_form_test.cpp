#include "json/quoted_form.h"

#include <gtest/gtest.h>

#include <string>

namespace vespatil::json {
namespace {

struct QuotedCase {
  std::string_view text;
  std::string_view quoted;
};

TEST(QuotedForm, NamedEscapesAndPlainAscii) {
  const QuotedCase cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"it's", "\"it's\""},  // the apostrophe stays
      {std::string_view("a\0b", 3), "\"a\\0b\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"/~ `", "\"/~ `\""},
  };
  for (const QuotedCase& c : cases) EXPECT_EQ(quoted_form(c.text), c.quoted) << c.quoted;
}

TEST(QuotedForm, OtherControlsUseTheCodePointEscape) {
  EXPECT_EQ(quoted_form("\x1b"), "\"\\u{1b}\"");
  EXPECT_EQ(quoted_form("\x01\x08\x0b\x0c\x1f"), "\"\\u{1}\\u{8}\\u{b}\\u{c}\\u{1f}\"");
  EXPECT_EQ(quoted_form("\x7f"), "\"\\u{7f}\"");
  EXPECT_EQ(quoted_form("\xc2\x85"), "\"\\u{85}\"");  // NEL, a C1 control
}

TEST(QuotedForm, NonAsciiByCategoryAndGraphemeExtend) {
  const QuotedCase cases[] = {
      // Printable letters, symbols and emoji stay as they are.
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xc2\xa1\xc3\xbf", "\"\xc2\xa1\xc3\xbf\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xef\xbc\xa1", "\"\xef\xbc\xa1\""},  // U+FF21, fullwidth A
      // Spaces and separators (Zs, Zl, Zp).
      {"\xc2\xa0", "\"\\u{a0}\""},
      {"\xe3\x80\x80", "\"\\u{3000}\""},
      {"\xe2\x80\xa8", "\"\\u{2028}\""},
      {"\xe2\x80\xa9", "\"\\u{2029}\""},
      // Format characters (Cf).
      {"\xc2\xad", "\"\\u{ad}\""},
      {"\xe2\x80\x8b", "\"\\u{200b}\""},
      {"\xef\xbb\xbf", "\"\\u{feff}\""},
      {"\xf3\xa0\x80\x81", "\"\\u{e0001}\""},
      // Private use (Co) and unassigned (Cn).
      {"\xee\x80\x80", "\"\\u{e000}\""},
      {"\xf4\x8f\xbf\xbd", "\"\\u{10fffd}\""},
      {"\xcd\xb8", "\"\\u{378}\""},
      {"\xf4\x8f\xbf\xbf", "\"\\u{10ffff}\""},
      // Grapheme_Extend, printable or not: combining marks, a spacing mark
      // (U+09BE) and halfwidth sound marks (U+FF9E).
      {"e\xcc\x81", "\"e\\u{301}\""},
      {"\xcc\x80", "\"\\u{300}\""},
      {"\xe0\xa6\xbe", "\"\\u{9be}\""},
      {"\xef\xbe\x9e", "\"\\u{ff9e}\""},
      // The neighbours of those marks are not escaped.
      {"\xcb\xbf", "\"\xcb\xbf\""},  // U+02FF
      {"\xcd\xb0", "\"\xcd\xb0\""},  // U+0370
  };
  for (const QuotedCase& c : cases) EXPECT_EQ(quoted_form(c.text), c.quoted) << c.quoted;
}

TEST(QuotedForm, MixedText) {
  EXPECT_EQ(quoted_form("a\xc2\xa0\"b\"\n\xc3\xa9\xcc\x81"),
            "\"a\\u{a0}\\\"b\\\"\\n\xc3\xa9\\u{301}\"");
}

}  // namespace
}  // namespace vespatil::json
