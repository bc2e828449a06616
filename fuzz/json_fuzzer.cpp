// The JSON reader and writer together: any bytes either read into a value whose
// compact text reads back to the same value, or fail with one of the reader's
// messages at a position inside the text; the tape of the same text writes
// the same bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/property_checks.h"
#include "json/arena.h"
#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/value.h"
#include "json/value_tape.h"
#include "json/writer.h"

namespace {

using namespace vespatil;

constexpr std::array<std::string_view, 19> reader_messages = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};

void check_read_error(std::string_view text, const json::JsonError& error) {
  bool known = std::find(reader_messages.begin(), reader_messages.end(), error.message) !=
               reader_messages.end();
  fuzz::require(known, "reader error is one of the reader's messages", error.message);
  // The position is an index from 1 to the text's length (0 for the empty
  // text); line and column follow from it.
  auto line_feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  fuzz::require(error.line >= 1 && error.line <= line_feeds + 1, "reader error line is in the text",
                json::error_text(error));
  fuzz::require(error.column <= text.size(), "reader error column is in the text",
                json::error_text(error));
  std::string expected_suffix =
      " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
  fuzz::require(json::error_text(error) == error.message + expected_suffix,
                "reader error text ends with its position");
}

// Control bytes inside strings are escaped by the writer, so raw whitespace
// may only appear as a space inside a string.
bool has_whitespace_outside_strings(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char byte = text[i];
    if (in_string) {
      if (byte == '\\') {
        ++i;
      } else if (byte == '"') {
        in_string = false;
      } else if (static_cast<unsigned char>(byte) < 0x20) {
        return true;
      }
    } else if (byte == '"') {
      in_string = true;
    } else if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') {
      return true;
    }
  }
  return false;
}

// A double read from its writer's own text is printed from its fraction
// digits: the same text as the search for its shortest digits gives.
void check_written_numbers(const json::JsonValue& value) {
  switch (value.kind()) {
    case json::JsonKind::number: {
      json::JsonNumber number = value.as_number();
      if (number.written_fraction_digits() != 0) {
        std::string written = json::number_text(number);
        std::string searched =
            json::number_text(json::JsonNumber::from_finite_double(number.as_double()));
        fuzz::require(written == searched,
                      "a number in its writer's form writes as the shortest digits do",
                      written + " | " + searched);
      }
      return;
    }
    case json::JsonKind::array:
      for (const json::JsonValue& element : value.as_array()) check_written_numbers(element);
      return;
    case json::JsonKind::object:
      for (const json::JsonMember& member : value.as_object()) check_written_numbers(member.value);
      return;
    default:
      return;
  }
}

// The tape of a value read only to be written again gives the tree's text,
// or fails where the tree's read fails, with its error.
void check_tape_agrees(std::string_view text, const json::Result<json::JsonValue>& read) {
  json::Arena arena;
  json::TapeStack tape(arena.storage());
  json::Scanner scanner(text);
  scanner.skip_whitespace();
  read_tape_value(scanner, arena, tape);
  scanner.expect_end();
  if (!read) {
    fuzz::require(
        scanner.failed() && json::error_text(scanner.error()) == json::error_text(read.error()),
        "the tape fails where the tree fails, with its error");
    return;
  }
  fuzz::require(!scanner.failed(), "the tape reads what the tree reads");
  json::OutputBuffer out;
  json::write_tape_value({tape.data(), tape.size()}, 0, out);
  fuzz::require(out.view() == fuzz::write_compact(read.value()), "the tape writes the tree's text",
                std::string(out.view()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!json::is_valid_utf8(text)) {
    std::string why = json::utf8_error_text(text);
    fuzz::require(why.starts_with("invalid utf-8 sequence of ") ||
                      why.starts_with("incomplete utf-8 byte sequence from index "),
                  "utf8_error_text names the fault", why);
    return 0;
  }
  json::Arena arena;
  json::Result<json::JsonValue> read = json::parse_json_text(text, arena);
  check_tape_agrees(text, read);
  if (!read) {
    check_read_error(text, read.error());
    return 0;
  }
  check_written_numbers(read.value());
  std::string first_text = fuzz::write_compact(read.value());
  // Strings read without escapes, written as copies of the text they were
  // read from, give the bytes of the general writer.
  {
    json::OutputBuffer verbatim;
    json::VerbatimSource source(verbatim, text);
    json::write_json_compact(read.value(), verbatim);
    fuzz::require(verbatim.view() == first_text,
                  "verbatim strings write as the general writer does",
                  std::string(verbatim.view()));
  }
  fuzz::require(json::is_valid_utf8(first_text), "the writer's output is UTF-8");
  fuzz::require(!has_whitespace_outside_strings(first_text), "compact text has no whitespace",
                first_text);
  fuzz::check_rewrite_is_stable(first_text, read.value());
  // The diagnostic form exists for every value and is one line.
  std::string diagnostic = json::diagnostic_form(read.value());
  fuzz::require(diagnostic.find('\n') == std::string::npos, "diagnostic form is one line");
  return 0;
}
