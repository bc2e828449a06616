/*
 * Renders a value as one line of text: walk_value drives a writer that appends to a single string.
 * Scalars, brackets, keys and separators arrive as separate calls, so the text's structure comes
 * entirely from the order of the walk.
 */
#include "json/diagnostic_form.h"

#include <string_view>

#include "json/number_text.h"
#include "json/quoted_form.h"
#include "json/value_walk.h"

namespace vespatil::json {
namespace {

// Appends each piece of a value as walk_value reaches it.
class DiagnosticWriter {
 public:
  explicit DiagnosticWriter(std::string& out) noexcept : out_(out) {}

  void scalar(const JsonValue& value) {
    switch (value.kind()) {
      case JsonKind::null:
        out_ += "Null";
        return;
      case JsonKind::boolean:
        out_ += value.as_boolean() ? "Bool(true)" : "Bool(false)";
        return;
      case JsonKind::number: {
        char text[max_number_text_length];
        // No terminator is written, so the append below must take the range from text to end.
        char* end = write_number_text(value.as_number(), text);
        out_ += "Number(";
        out_.append(text, end);
        out_ += ')';
        return;
      }
      case JsonKind::string:
        out_ += "String(";
        out_ += quoted_form(value.as_string());
        out_ += ')';
        return;
      case JsonKind::array:
      case JsonKind::object:
        return;  // walk_value opens and closes these
    }
  }
  // Any kind but array is written as an object, so only the two container kinds belong here.
  void open(JsonKind kind) { out_ += kind == JsonKind::array ? "Array [" : "Object {"; }
  void close(JsonKind kind) { out_ += kind == JsonKind::array ? ']' : '}'; }
  void key(std::string_view key) {
    out_ += quoted_form(key);
    out_ += ": ";
  }
  void separator() { out_ += ", "; }

 private:
  // Borrowed: the string must outlive the writer, as the local in diagnostic_form does.
  std::string& out_;
};

}  // namespace

std::string diagnostic_form(const JsonValue& value) {
  std::string out;
  DiagnosticWriter writer(out);
  walk_value(value, writer);
  return out;
}

}  // namespace vespatil::json
