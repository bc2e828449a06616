#include "src/member_rules.h"

#include <limits>

#include "src/file_list_messages.h"
#include "src/value_description.h"

namespace vespatil::filelist {

json::JsonError RuleFailure::to_error() const {
  switch (kind) {
    case Kind::invalid_value:
      return invalid_value(found, expected);
    case Kind::invalid_length:
      return invalid_length(count, expected);
    default:
      return invalid_type(found, expected);
  }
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
