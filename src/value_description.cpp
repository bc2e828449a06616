#include "src/value_description.h"

#include <utility>

#include "json/number_text.h"
#include "json/quoted_form.h"
#include "src/file_list_messages.h"

namespace vespatil::filelist {

std::string describe_found_value(const json::JsonValue& value) {
  switch (value.kind()) {
    case json::JsonKind::null:
      return std::string(messages::found_null);
    case json::JsonKind::boolean:
      return std::string(value.as_boolean() ? messages::found_true : messages::found_false);
    case json::JsonKind::number: {
      json::JsonNumber number = value.as_number();
      std::string text(number.is_double() ? messages::found_float : messages::found_integer);
      text += json::number_text(number);
      text += messages::found_number_end;
      return text;
    }
    case json::JsonKind::string:
      return std::string(messages::found_string) + json::quoted_form(value.as_string());
    case json::JsonKind::array:
      return std::string(messages::found_array);
    case json::JsonKind::object:
      return std::string(messages::found_object);
  }
  return {};
}

namespace {

json::JsonError message_only(std::string message) {
  return json::JsonError{std::move(message), 0, 0};
}

json::JsonError found_but_expected(std::string_view lead, const json::JsonValue& found,
                                   std::string_view expected) {
  std::string message(lead);
  message += describe_found_value(found);
  message += messages::expected;
  message += expected;
  return message_only(std::move(message));
}

}  // namespace

json::JsonError invalid_type(const json::JsonValue& found, std::string_view expected) {
  return found_but_expected(messages::invalid_type, found, expected);
}

json::JsonError invalid_value(const json::JsonValue& found, std::string_view expected) {
  return found_but_expected(messages::invalid_value, found, expected);
}

json::JsonError invalid_length(std::size_t count, std::string_view expected) {
  std::string message(messages::invalid_length);
  message += std::to_string(count);
  message += messages::expected;
  message += expected;
  return message_only(std::move(message));
}

}  // namespace vespatil::filelist
