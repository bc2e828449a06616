// Randomized checks of the reader: generated documents read to the value they
// were built from, and damaged or random bytes always end in a value or a
// positioned error, never in a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "json/reader_messages.h"
#include "tests/json/read_outcome.h"
#include "tests/json/test_values.h"
#include "tests/json/utf8_text.h"

namespace vespatil::json {
namespace {

using testing::append_utf8;
using testing::escaped_byte_by_byte;

using testing::compact;
using testing::read_outcome;

// Both strings grow from the same random choices, so the expected text does not depend on the
// reader or writer being tested.
struct Generated {
  std::string text;     // the JSON text, with random whitespace and escapes
  std::string compact;  // what reading and writing it must give
};

// Builds random documents together with their expected compact form.
class DocumentGenerator {
 public:
  // A fixed seed repeats the same documents on each run of a build. Adding, removing or reordering
  // a random draw changes each document after it.
  explicit DocumentGenerator(unsigned seed) : random_(seed) {}

  // Values come back without blanks around them, so whoever places a value adds the whitespace.
  // Here that is the blank space before and after the whole document.
  Generated document() {
    Generated value = any_value(0);
    return {whitespace() + value.text + whitespace(), value.compact};
  }

 private:
  // Gives 0 to bound - 1. The bound must not be zero, since it is a divisor.
  unsigned below(unsigned bound) { return static_cast<unsigned>(random_() % bound); }

  std::string whitespace() {
    static constexpr char blanks[] = {' ', '\t', '\n', '\r'};
    std::string out;
    // Two calls in three give nothing; the rest give one to four blanks.
    if (below(3) != 0) return out;
    for (unsigned i = below(4) + 1; i > 0; --i) out += blanks[below(4)];
    return out;
  }

  Generated any_value(int depth) {
    // Kinds 0 to 4 are scalars. Past depth 4 only those are drawn, which ends the recursion:
    // containers sit at depths 0 to 4, so at most five are nested.
    unsigned kind = below(depth > 4 ? 5 : 8);
    switch (kind) {
      case 0:
        return literal();
      case 1:
      case 2:
        return number();
      case 3:
      case 4: {
        std::string decoded;
        // This call must come before the next line, which escapes the bytes it puts into
        // `decoded`.
        std::string text = string_text(decoded);
        return {text, escaped_byte_by_byte(decoded)};
      }
      case 5:
      case 6:
        return array(depth);
      default:
        return object(depth);
    }
  }

  Generated literal() {
    switch (below(3)) {
      case 0:
        return {"null", "null"};
      case 1:
        return {"true", "true"};
      default:
        return {"false", "false"};
    }
  }

  Generated number() {
    // Spellings whose written form is worth pinning. "-0" becomes a double to keep its sign,
    // 18446744073709551616 is one past the largest unsigned 64-bit integer and becomes a double,
    // 1e-400 underflows to zero, and 1e-32 reads as the double just below the nearest one. The
    // last entry is the least signed 64-bit integer and stays an integer.
    static const std::pair<const char*, const char*> fixed[] = {
        {"-0", "-0.0"},
        {"0.5", "0.5"},
        {"-2.5e0", "-2.5"},
        {"1E2", "100.0"},
        {"1e-32", "9.999999999999999e-33"},
        {"12.50", "12.5"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"1e-400", "0.0"},
        {"-9223372036854775808", "-9223372036854775808"},
    };
    if (below(4) == 0) {
      auto [text, written] = fixed[below(std::size(fixed))];
      return {text, written};
    }
    // Two 32-bit draws make 64 bits, and the shift by 0 to 63 spreads the values over every digit
    // count. Unshifted values would nearly all have 19 or 20 digits.
    std::uint64_t magnitude = (std::uint64_t{random_()} << 32 | random_()) >> below(64);
    // Only magnitudes from 1 to 2^63 may take a minus sign. Zero would give "-0", and anything
    // below -2^63 does not fit a signed 64-bit integer; both read as doubles, so the digits would
    // no longer be the expected text.
    if (below(2) == 0 || magnitude == 0 || magnitude > (std::uint64_t{1} << 63)) {
      std::string digits = std::to_string(magnitude);
      return {digits, digits};
    }
    std::string digits = std::string("-") + std::to_string(magnitude);
    return {digits, digits};
  }

  std::string hex4(std::uint32_t unit) {
    static constexpr char lower[] = "0123456789abcdef";
    static constexpr char upper[] = "0123456789ABCDEF";
    std::string out = "\\u";
    // Takes the four hex digits from the highest down, each in random case: 0xE9 gives 0, 0, e, 9.
    // Bits above the low 16 are dropped, so larger code points must be split by the caller.
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (unit >> shift) & 0xF;
      out += below(2) == 0 ? lower[digit] : upper[digit];
    }
    return out;
  }

  std::uint32_t random_scalar() {
    // The first values past the one-, two-, three- and four-byte UTF-8 ranges. Picking an end
    // first makes short encodings far more frequent than one even draw over all code points would.
    static constexpr std::uint32_t ends[] = {0x80, 0x800, 0x10000, 0x110000};
    std::uint32_t code_point;
    do {
      // Surrogates are drawn again, since they are not scalar values and have no UTF-8 form.
      code_point = static_cast<std::uint32_t>(random_() % ends[below(4)]);
    } while (code_point >= 0xD800 && code_point <= 0xDFFF);
    return code_point;
  }

  // The text of a string (with its quotes); its decoded bytes go to `decoded`.
  std::string string_text(std::string& decoded) {
    static const std::pair<const char*, char> simple_escapes[] = {
        {"\\\"", '"'}, {"\\\\", '\\'}, {"\\/", '/'},  {"\\b", '\b'},
        {"\\f", '\f'}, {"\\n", '\n'},  {"\\r", '\r'}, {"\\t", '\t'},
    };
    // From here each piece is added to `text` as spelled and to `decoded` as meant. `decoded` is
    // appended to and not cleared, so callers pass an empty string.
    std::string text = "\"";
    unsigned pieces = below(4) == 0 ? below(60) : below(8);
    for (unsigned i = 0; i < pieces; ++i) {
      switch (below(6)) {
        case 0:
        case 1: {
          // A plain run, sometimes longer than a scan block.
          unsigned length = below(3) == 0 ? below(40) : 1 + below(5);
          for (unsigned k = 0; k < length; ++k) {
            // Covers 0x20 to 0x7E. A bare quote would end the string and a bare backslash would
            // start an escape, so both become a dot.
            char c = static_cast<char>(0x20 + below(0x5F));
            if (c == '"' || c == '\\') c = '.';
            text += c;
            decoded += c;
          }
          break;
        }
        case 2: {
          std::uint32_t code_point = random_scalar();
          // These may not stand unescaped in a JSON string, so U+00E9 takes their place. The
          // escape branch below has no such limit and does produce them.
          if (code_point < 0x20 || code_point == '"' || code_point == '\\') code_point = 0xE9;
          std::string bytes;
          append_utf8(bytes, code_point);
          text += bytes;
          decoded += bytes;
          break;
        }
        case 3: {
          auto [escape, byte] = simple_escapes[below(std::size(simple_escapes))];
          text += escape;
          decoded += byte;
          break;
        }
        default: {
          std::uint32_t code_point = random_scalar();
          if (code_point >= 0x10000) {
            // Code points past U+FFFF need two escapes, a surrogate pair. For U+1F600 the offset
            // is 0xF600: its upper bits, 0x3D, give D83D and its low ten bits, 0x200, give DE00.
            // `decoded` still gets the code point once, as four bytes.
            std::uint32_t offset = code_point - 0x10000;
            text += hex4(0xD800 + (offset >> 10));
            text += hex4(0xDC00 + (offset & 0x3FF));
          } else {
            text += hex4(code_point);
          }
          append_utf8(decoded, code_point);
        }
      }
    }
    return text + "\"";
  }

  Generated array(int depth) {
    Generated out{std::string("[") + whitespace(), "["};
    // Up to 11 elements in the two outer levels and up to 4 below them, which keeps the document's
    // size in check as depth grows.
    unsigned count = below(depth < 2 ? 12 : 5);
    if (below(20) == 0) count = 70 + below(60);  // past the inline scratch stack
    for (unsigned i = 0; i < count; ++i) {
      Generated element = any_value(depth + 1);
      if (i != 0) {
        out.text += std::string(",") + whitespace();
        out.compact += ",";
      }
      out.text += element.text + whitespace();
      out.compact += element.compact;
    }
    out.text += "]";
    out.compact += "]";
    return out;
  }

  Generated object(int depth) {
    // std::string compares chars as unsigned bytes, so non-ASCII keys sort after ASCII ones. The
    // text {"b":1,"a":2,"b":3} is expected back as {"a":2,"b":3}.
    std::map<std::string, std::string> members;  // byte order, last value wins
    std::string text = std::string("{") + whitespace();
    unsigned count = below(depth < 2 ? 12 : 5);
    if (below(20) == 0) count = 40 + below(60);
    for (unsigned i = 0; i < count; ++i) {
      std::string key;
      std::string key_text;
      if (below(3) == 0) {
        // Short keys from a small pool, so that some repeat.
        key = std::string(1, static_cast<char>('a' + below(6)));
        key_text = '"';
        key_text += below(2) == 0 ? key : hex4(key[0]);
        key_text += '"';
      } else {
        key_text = string_text(key);
      }
      Generated value = any_value(depth + 1);
      if (i != 0) text += std::string(",") + whitespace();
      text += key_text + whitespace() + ":" + whitespace() + value.text + whitespace();
      // Assignment, not insertion, so that a repeated key replaces the earlier value.
      members[key] = value.compact;
    }
    text += "}";
    std::string written = "{";
    for (const auto& [key, value] : members) {
      if (written.size() > 1) written += ",";
      written += escaped_byte_by_byte(key) + ":" + value;
    }
    return {text, written + "}"};
  }

  std::mt19937 random_;
};

std::string abbreviated(std::string_view text) {
  std::string shown(text.substr(0, 200));
  if (text.size() > 200) shown += "...";
  // PrintToString quotes the text and escapes unprintable bytes, so damaged input stays legible in
  // a failure message.
  return ::testing::PrintToString(shown);
}

std::string end_position_suffix(std::string_view text) {
  std::size_t last_line_feed = text.rfind('\n');
  auto line = 1 + std::count(text.begin(), text.end(), '\n');
  std::size_t column =
      last_line_feed == std::string_view::npos ? text.size() : text.size() - last_line_feed - 1;
  return std::string(" at line ") + std::to_string(line) + " column " + std::to_string(column);
}

TEST(ReaderRobustness, GeneratedDocumentsReadToTheirValue) {
  DocumentGenerator generator(12345);
  for (int round = 0; round < 1500; ++round) {
    Generated document = generator.document();
    ASSERT_EQ(read_outcome(document.text), document.compact) << abbreviated(document.text);
  }
}

// Cutting a valid text short can only leave a text that reads, or one that
// fails for its end.
TEST(ReaderRobustness, PrefixesOfValidTextsFailAtTheirEnd) {
  DocumentGenerator generator(777);
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    Generated document = generator.document();
    // Each prefix is read from its start, so the work grows with the square of the length.
    if (document.text.size() > 400) continue;
    for (std::size_t length = 0; length < document.text.size(); ++length) {
      std::string_view prefix(document.text.data(), length);
      Arena arena;
      Result<JsonValue> read = parse_json_text(prefix, arena);
      // Some prefixes are complete texts themselves, such as "12" cut from "123", or a document
      // that lost only trailing blanks.
      if (read.ok()) continue;
      ++checked;
      ASSERT_TRUE(read.error().message.starts_with("EOF while parsing"))
          << prefix << ": " << error_text(read.error());
      ASSERT_EQ(error_text(read.error()), read.error().message + end_position_suffix(prefix));
    }
  }
  // Fails the test if nearly all prefixes were skipped or read well, which would leave the
  // assertions above barely exercised.
  EXPECT_GT(checked, 1000);
}

// Values of the same shape, strings and integers; floats only close, since
// the scaling procedure does not always give back the double that was written.
bool same_up_to_float_rounding(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonKind::null:
      return true;
    case JsonKind::boolean:
      return a.as_boolean() == b.as_boolean();
    case JsonKind::string:
      return a.as_string() == b.as_string();
    case JsonKind::number: {
      JsonNumber x = a.as_number();
      JsonNumber y = b.as_number();
      // An integer and a double differ here even when their values are equal, so a number that
      // changes representation on the way is caught.
      if (x.representation() != y.representation()) return false;
      if (!x.is_double()) return x.raw_bits() == y.raw_bits();
      double scale = std::max(std::fabs(x.as_double()), std::fabs(y.as_double()));
      // The allowance is relative: 1e-32 against 9.999999999999999e-33 differs by about 1e-48,
      // within 1e-47. The comparison includes equality so that two zeros pass; their signs are not
      // compared.
      return std::fabs(x.as_double() - y.as_double()) <= scale * 1e-15;
    }
    case JsonKind::array: {
      auto left = a.as_array();
      auto right = b.as_array();
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!same_up_to_float_rounding(left[i], right[i])) return false;
      }
      return true;
    }
    case JsonKind::object: {
      // Members are matched by position, so both objects must hold them in the same order.
      auto left = a.as_object().members();
      auto right = b.as_object().members();
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i].key != right[i].key) return false;
        if (!same_up_to_float_rounding(left[i].value, right[i].value)) return false;
      }
      return true;
    }
  }
  return false;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this function, and the
// calling loop goes on with its next text.
void expect_value_or_positioned_error(std::string_view text) {
  // The complete list of messages accepted here; a message the reader gains must be added, or the
  // randomized tests fail on it.
  static const std::set<std::string> messages = {
      reader_messages::eof_while_parsing_list,
      reader_messages::eof_while_parsing_object,
      reader_messages::eof_while_parsing_string,
      reader_messages::eof_while_parsing_value,
      reader_messages::expected_colon,
      reader_messages::expected_list_comma_or_end,
      reader_messages::expected_object_comma_or_end,
      reader_messages::expected_ident,
      reader_messages::expected_value,
      reader_messages::invalid_escape,
      reader_messages::invalid_number,
      reader_messages::number_out_of_range,
      reader_messages::control_character_in_string,
      reader_messages::key_must_be_a_string,
      reader_messages::lone_leading_surrogate,
      reader_messages::trailing_comma,
      reader_messages::trailing_characters,
      reader_messages::unexpected_end_of_hex_escape,
      reader_messages::recursion_limit_exceeded,
  };
  Arena arena;
  Result<JsonValue> read = parse_json_text(text, arena);
  if (read.ok()) {
    // Whatever reads, its compact form reads back to the same value.
    std::string written = compact(read.value());
    // The second reading has an arena of its own, and both arenas outlive the comparison of the
    // two values.
    Arena again;
    Result<JsonValue> reread = parse_json_text(written, again);
    ASSERT_TRUE(reread.ok()) << abbreviated(text) << " wrote " << abbreviated(written);
    ASSERT_TRUE(same_up_to_float_rounding(read.value(), reread.value()))
        << abbreviated(text) << " wrote " << abbreviated(written);
    return;
  }
  const JsonError& error = read.error();
  ASSERT_TRUE(messages.contains(error.message)) << error.message;
  auto line_feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  ASSERT_GE(error.line, 1u);
  ASSERT_LE(error.line, 1 + line_feeds);
  // Only a loose upper bound, and no lower one, since column 0 is a valid position just after a
  // line feed.
  ASSERT_LE(error.column, text.size());
}

TEST(ReaderRobustness, DamagedDocumentsGiveAValueOrAPositionedError) {
  DocumentGenerator generator(4242);
  // Edits draw from their own generator, so changing them leaves the sequence of generated
  // documents as it was.
  std::mt19937 random(99);
  static constexpr char interesting[] =
      "[]{},:\"\\u0123456789abcdefABCDEF-+.eEtrunlfs \n\t\x01\x7f";
  for (int round = 0; round < 2000; ++round) {
    std::string text = generator.document().text;
    for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
      // May equal the size, which is a valid place to insert or cut. The cases that erase or
      // overwrite a byte therefore check it first.
      std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
      switch (random() % 5) {
        case 0:
          if (at < text.size()) text.erase(at, 1 + random() % 3);
          break;
        case 1:
          // The subtraction leaves out the literal's terminating NUL.
          text.insert(at, 1, interesting[random() % (sizeof interesting - 1)]);
          break;
        case 2:
          if (at < text.size()) text[at] = interesting[random() % (sizeof interesting - 1)];
          break;
        case 3:
          if (at < text.size()) text[at] = static_cast<char>(random());
          break;
        default:
          // `at` is never past the end, so this only shortens the text, possibly to nothing; the
          // next edit must cope with an empty string.
          text.resize(at);
      }
    }
    expect_value_or_positioned_error(text);
  }
}

TEST(ReaderRobustness, RandomBytesGiveAValueOrAPositionedError) {
  std::mt19937 random(2718);
  // A character listed twice is drawn twice as often, which favours brackets, quotes and
  // backslashes.
  static constexpr char tokens[] = "[[]]{{}}::,,\"\"\\\\uD800DC00tfn01-9.eE+  \n";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    std::size_t length = random() % 64;
    for (std::size_t i = 0; i < length; ++i) {
      text +=
          random() % 8 == 0 ? static_cast<char>(random()) : tokens[random() % (sizeof tokens - 1)];
    }
    expect_value_or_positioned_error(text);
  }
  // Deep openings of both kinds, beyond the nesting budget.
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += random() % 2 == 0 ? "[" : "{\"k\":";
    // Cuts at a random byte, so the depth varies from none to nearly 200 and the cut may fall
    // inside a key. Nothing is ever closed, so each of these texts must end in an error.
    text.resize(random() % text.size());
    expect_value_or_positioned_error(text);
  }
}

}  // namespace
}  // namespace vespatil::json
