#include "src/datatype/member_rules.h"

#include <limits>
#include <string>
#include <utility>

#include "json/number_text.h"
#include "json/quoted_form.h"
#include "src/datatype/file_list_messages.h"

namespace vespatil::filelist {

namespace {

// The value found, as a message describes it: "null", "boolean `true`",
// "integer `-3`", "floating point `1.5`", "string \"a\\\"b\"", "sequence" or
// "map".
std::string described(const json::JsonValue& value) {
  switch (value.kind()) {
    case json::JsonKind::null:
      return std::string(messages::found_null);
    case json::JsonKind::boolean:
      return std::string(value.as_boolean() ? messages::found_true : messages::found_false);
    case json::JsonKind::number: {
      json::JsonNumber number = value.as_number();
      std::string text(number.is_double() ? messages::found_float : messages::found_integer);
      return text.append(json::number_text(number)).append(messages::found_number_end);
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

}  // namespace

// Each message has no position (line 0), so its text is the message alone.
json::JsonError RuleFailure::to_error() const {
  std::string message;
  if (kind == Kind::invalid_length) {
    message.append(messages::invalid_length).append(std::to_string(count));
  } else {
    message.append(kind == Kind::invalid_value ? messages::invalid_value : messages::invalid_type);
    message += described(found);
  }
  message.append(messages::expected).append(expected);
  return json::JsonError{std::move(message), 0, 0};
}

json::JsonValue MemberRules::found(json::JsonKind kind) {
  switch (kind) {
    case json::JsonKind::string:
      return json::JsonValue::string(scanner_.read_string(arena_));
    case json::JsonKind::number:
      return json::JsonValue::number(scanner_.read_number());
    case json::JsonKind::boolean:
      return json::JsonValue::boolean(scanner_.read_boolean());
    case json::JsonKind::null:
      scanner_.read_null();
      return json::JsonValue::null();
    case json::JsonKind::array:
      scanner_.skip_value();
      return json::JsonValue::array({});
    case json::JsonKind::object:
      scanner_.skip_value();
      return json::JsonValue::object(json::JsonObject());
  }
  return {};
}

bool MemberRules::read(bool& target) {
  json::JsonKind kind = scanner_.peek_kind();
  if (kind == json::JsonKind::boolean) {
    target = scanner_.read_boolean();
    return true;
  }
  return broken(RuleFailure::type(found(kind), messages::expected_boolean));
}

bool MemberRules::read(std::string_view& target) {
  json::JsonKind kind = scanner_.peek_kind();
  if (kind == json::JsonKind::string) {
    target = scanner_.read_string(arena_);
    return true;
  }
  return broken(RuleFailure::type(found(kind), messages::expected_string));
}

bool MemberRules::read(std::optional<std::string_view>& target) {
  json::JsonKind kind = scanner_.peek_kind();
  if (kind == json::JsonKind::string) {
    target = scanner_.read_string(arena_);
    return true;
  }
  if (kind == json::JsonKind::null) {
    scanner_.read_null();
    target.reset();
    return true;
  }
  return broken(RuleFailure::type(found(kind), messages::expected_string));
}

bool MemberRules::read(std::optional<std::int64_t>& target) {
  json::JsonKind kind = scanner_.peek_kind();
  if (kind == json::JsonKind::null) {
    scanner_.read_null();
    target.reset();
    return true;
  }
  if (kind != json::JsonKind::number) {
    return broken(RuleFailure::type(found(kind), messages::expected_i64));
  }
  json::JsonNumber number = scanner_.read_number();
  if (number.is_negative_integer()) {
    target = number.as_signed();
  } else if (number.is_unsigned()) {
    if (number.as_unsigned() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return broken(RuleFailure::value(json::JsonValue::number(number), messages::expected_i64));
    }
    target = static_cast<std::int64_t>(number.as_unsigned());
  } else {
    return broken(RuleFailure::type(json::JsonValue::number(number), messages::expected_i64));
  }
  return true;
}

}  // namespace vespatil::filelist
