#include "json/diagnostic_form.h"

#include "json/number_text.h"
#include "json/quoted_form.h"

namespace vespatil::json {
namespace {

void append_diagnostic_form(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case JsonKind::null:
      out += "Null";
      return;
    case JsonKind::boolean:
      out += value.as_boolean() ? "Bool(true)" : "Bool(false)";
      return;
    case JsonKind::number: {
      char text[max_number_text_length];
      char* end = write_number_text(value.as_number(), text);
      out += "Number(";
      out.append(text, end);
      out += ')';
      return;
    }
    case JsonKind::string:
      out += "String(";
      out += quoted_form(value.as_string());
      out += ')';
      return;
    case JsonKind::array: {
      out += "Array [";
      const char* separator = "";
      for (const JsonValue& element : value.as_array()) {
        out += separator;
        separator = ", ";
        append_diagnostic_form(element, out);
      }
      out += ']';
      return;
    }
    case JsonKind::object: {
      out += "Object {";
      const char* separator = "";
      for (const JsonMember& member : value.as_object()) {
        out += separator;
        separator = ", ";
        out += quoted_form(member.key);
        out += ": ";
        append_diagnostic_form(member.value, out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string diagnostic_form(const JsonValue& value) {
  std::string out;
  append_diagnostic_form(value, out);
  return out;
}

}  // namespace vespatil::json
