/*
 * Builds the messages for JSON values that do not fit what a reader wanted. The value found is put
 * into words by describe_found_value, the lead and the expectation are joined around it, and
 * message_only wraps the text as a JsonError. A wrong count has its own wording, since it has no
 * value to describe.
 */
#include "src/value_description.h"

#include <utility>

#include "json/number_text.h"
#include "json/quoted_form.h"

namespace vespatil::filelist {

std::string describe_found_value(const json::JsonValue& value) {
  switch (value.kind()) {
    case json::JsonKind::null:
      return "null";
    case json::JsonKind::boolean:
      return value.as_boolean() ? "boolean `true`" : "boolean `false`";
    case json::JsonKind::number: {
      json::JsonNumber number = value.as_number();
      std::string text = number.is_double() ? "floating point `" : "integer `";
      text += json::number_text(number);
      text += '`';
      return text;
    }
    case json::JsonKind::string:
      return "string " + json::quoted_form(value.as_string());
    // Containers are named without their contents, so the message stays short however large the
    // value is.
    case json::JsonKind::array:
      return "sequence";
    case json::JsonKind::object:
      return "map";
  }
  // Without a default label above, a compiler can warn when a new kind has no case.
  return {};
}

namespace {

json::JsonError message_only(std::string message) {
  return json::JsonError{std::move(message), 0, 0};
}

// The lead brings its own trailing space: null where "a string" was wanted gives "invalid type:
// null, expected a string".
json::JsonError found_but_expected(std::string_view lead, const json::JsonValue& found,
                                   std::string_view expected) {
  std::string message(lead);
  message += describe_found_value(found);
  message += ", expected ";
  message += expected;
  return message_only(std::move(message));
}

}  // namespace

json::JsonError invalid_type(const json::JsonValue& found, std::string_view expected) {
  return found_but_expected("invalid type: ", found, expected);
}

json::JsonError invalid_value(const json::JsonValue& found, std::string_view expected) {
  return found_but_expected("invalid value: ", found, expected);
}

json::JsonError invalid_length(std::size_t count, std::string_view expected) {
  std::string message = "invalid length ";
  message += std::to_string(count);
  message += ", expected ";
  message += expected;
  return message_only(std::move(message));
}

}  // namespace vespatil::filelist
