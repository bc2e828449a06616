// What a file object calls for, worked out the long way from its value (an
// object read whole, its keys sorted with the last repeat kept): the error
// text of the first named member in key order that breaks its rule, or the
// display name. Written from the rules alone, with none of the product's
// reader, so that the tests and the fuzzers hold the entries to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/number_text.h"
#include "json/quoted_form.h"
#include "json/value.h"

namespace vespatil::testing {

namespace oracle_detail {

inline std::string described(const json::JsonValue& value) {
  switch (value.kind()) {
    case json::JsonKind::null:
      return "null";
    case json::JsonKind::boolean:
      return value.as_boolean() ? "boolean `true`" : "boolean `false`";
    case json::JsonKind::number:
      return std::string(value.as_number().is_double() ? "floating point `" : "integer `") +
             json::number_text(value.as_number()) + "`";
    case json::JsonKind::string:
      return "string " + json::quoted_form(value.as_string());
    case json::JsonKind::array:
      return "sequence";
    case json::JsonKind::object:
      return "map";
  }
  return {};
}

inline std::string wrong_type(const json::JsonValue& found, std::string_view expected) {
  return "invalid type: " + described(found) + ", expected " + std::string(expected);
}

// An entry's text: an object whose "direction" and "value" are strings, or
// an array of at most two strings.
inline std::optional<std::string> text_error(const json::JsonValue& text) {
  if (text.is_object()) {
    for (std::string_view key : {"direction", "value"}) {
      const json::JsonValue* member = text.as_object().find(key);
      if (member != nullptr && !member->is_string()) return wrong_type(*member, "a string");
    }
    return std::nullopt;
  }
  if (text.is_array()) {
    std::span<const json::JsonValue> elements = text.as_array();
    for (std::size_t i = 0; i < elements.size() && i < 2; ++i) {
      if (!elements[i].is_string()) return wrong_type(elements[i], "a string");
    }
    if (elements.size() > 2) {
      return "invalid length " + std::to_string(elements.size()) +
             ", expected fewer elements in array";
    }
    return std::nullopt;
  }
  return wrong_type(text, "struct LocalizedStringValue");
}

inline std::string_view text_value(const json::JsonValue& text) {
  if (text.is_object()) {
    const json::JsonValue* value = text.as_object().find("value");
    return value != nullptr ? value->as_string() : std::string_view();
  }
  std::span<const json::JsonValue> elements = text.as_array();
  return elements.size() >= 2 ? elements[1].as_string() : std::string_view();
}

enum class Kind { boolean, text, optional_text, optional_integer, optional_map };

struct NamedKey {
  std::string_view key;
  Kind kind;
};

// In key order.
inline constexpr NamedKey named_keys[] = {
    {"accepted", Kind::boolean},
    {"alt_text", Kind::optional_map},
    {"attribution", Kind::optional_map},
    {"content", Kind::optional_text},
    {"description", Kind::optional_map},
    {"file_id", Kind::optional_text},
    {"index", Kind::optional_integer},
    {"last_modified", Kind::optional_integer},
    {"name", Kind::text},
    {"path", Kind::optional_text},
    {"renderer", Kind::optional_text},
    {"selected", Kind::boolean},
    {"size", Kind::optional_integer},
    {"status", Kind::optional_text},
    {"title", Kind::optional_map},
    {"type", Kind::optional_text},
    {"url", Kind::optional_text},
};

inline std::optional<std::string> member_error(const json::JsonValue& value, Kind kind) {
  if (value.is_null() && kind != Kind::boolean && kind != Kind::text) return std::nullopt;
  switch (kind) {
    case Kind::boolean:
      if (!value.is_boolean()) return wrong_type(value, "a boolean");
      return std::nullopt;
    case Kind::text:
    case Kind::optional_text:
      if (!value.is_string()) return wrong_type(value, "a string");
      return std::nullopt;
    case Kind::optional_integer: {
      if (!value.is_number() || value.as_number().is_double()) return wrong_type(value, "i64");
      json::JsonNumber number = value.as_number();
      if (number.is_unsigned() && number.as_unsigned() > std::uint64_t{INT64_MAX}) {
        return "invalid value: " + described(value) + ", expected i64";
      }
      return std::nullopt;
    }
    case Kind::optional_map:
      if (!value.is_object()) return wrong_type(value, "a map");
      for (const json::JsonMember& entry : value.as_object().members()) {
        if (auto error = text_error(entry.value)) return error;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace oracle_detail

// The error text of reading `object` as a file object, or none.
inline std::optional<std::string> file_object_error(const json::JsonValue& object) {
  if (!object.is_object()) return oracle_detail::wrong_type(object, "struct FileListItem");
  for (const oracle_detail::NamedKey& named : oracle_detail::named_keys) {
    const json::JsonValue* value = object.as_object().find(named.key);
    if (value == nullptr) continue;
    if (auto error = oracle_detail::member_error(*value, named.kind)) return error;
  }
  return std::nullopt;
}

// The display name of a readable file object in `language` (none: "en"):
// the title's text in that language when not empty, else its first
// non-empty text in ascending order of code, else the name, the file id or
// "(unnamed file)".
inline std::string display_name_of(const json::JsonValue& object,
                                   std::optional<std::string_view> language) {
  std::string_view wanted = language.value_or("en");
  json::JsonObject members = object.as_object();
  if (const json::JsonValue* title = members.find("title");
      title != nullptr && title->is_object()) {
    std::string_view first;
    for (const json::JsonMember& entry : title->as_object().members()) {
      std::string_view text = oracle_detail::text_value(entry.value);
      if (entry.key == wanted && !text.empty()) return std::string(text);
      if (first.empty()) first = text;
    }
    if (!first.empty()) return std::string(first);
  }
  if (const json::JsonValue* name = members.find("name");
      name != nullptr && !name->as_string().empty()) {
    return std::string(name->as_string());
  }
  if (const json::JsonValue* file_id = members.find("file_id");
      file_id != nullptr && file_id->is_string()) {
    return std::string(file_id->as_string());
  }
  return "(unnamed file)";
}

}  // namespace vespatil::testing
