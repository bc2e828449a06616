// Test helpers shared by the JSON tests: values built in code, and the
// writer's escaping restated one byte at a time as an oracle.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "json/arena.h"
#include "json/value.h"

namespace vespatil::json::testing {

// Values built in code live in an arena, as the entries build them.
class ValueBuilder {
 public:
  JsonValue array(std::initializer_list<JsonValue> elements) {
    JsonValue* storage = arena_.allocate_array<JsonValue>(elements.size());
    std::copy(elements.begin(), elements.end(), storage);
    return JsonValue::array({storage, elements.size()});
  }
  JsonValue object(std::initializer_list<JsonMember> members) {
    JsonMember* storage = arena_.allocate_array<JsonMember>(members.size());
    std::copy(members.begin(), members.end(), storage);
    return JsonValue::object(make_object({storage, members.size()}, arena_));
  }
  // `inner` under `pairs` pairs of levels, each a one-element array holding a
  // one-member object: [{"k":[{"k":inner}]}] for two pairs.
  JsonValue nested(JsonValue inner, std::size_t pairs) {
    for (std::size_t i = 0; i < pairs; ++i) inner = array({object({{"k", inner}})});
    return inner;
  }

 private:
  Arena arena_;
};

// The compact form of a string: quotes around the bytes, with the quote, the
// backslash and the bytes below 0x20 escaped as the writer escapes them.
inline std::string escaped_byte_by_byte(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace vespatil::json::testing
