#include "src/datatype/localized_string_value.h"

#include "json/writer.h"
#include "src/datatype/file_object_reader.h"
#include "src/datatype/localized_text_reader.h"

namespace vespatil::filelist {

json::Result<LocalizedStringValue> LocalizedStringValue::from_json(const json::JsonValue& json,
                                                                   json::Arena& arena) {
  json::Scanner scanner(written_text(json, arena));
  MemberRules rules(scanner, arena);
  LocalizedStringValue text;
  bool read = read_localized_text(rules, text);
  if (scanner.failed()) return scanner.error();
  if (!read) return rules.failure().to_error();
  return text;
}

json::JsonValue LocalizedStringValue::to_json(json::Arena& arena) const {
  return value_of_written_text(arena, [this](json::OutputBuffer& out) { write_json(out); });
}

void LocalizedStringValue::write_json(json::OutputBuffer& out) const {
  if (!stored_form.empty()) {
    out.append(stored_form);
    return;
  }
  out.push_back('{');
  out.append({direction_token.bytes, direction_token.size});
  json::write_json_string(direction, out);
  out.push_back(',');
  out.append({value_token.bytes, value_token.size});
  json::write_json_string(value, out);
  out.push_back('}');
}

json::Result<LocalizedMap> LocalizedMap::from_json(json::JsonObject json, json::Arena& arena) {
  json::Scanner scanner(written_text(json::JsonValue::object(json), arena));
  MemberRules rules(scanner, arena);
  LocalizedMap map;
  RuleFailure failure = read_localized_entries(rules, map);
  if (scanner.failed()) return scanner.error();
  if (failure) return failure.to_error();
  return map;
}

json::JsonValue LocalizedMap::to_json(json::Arena& arena) const {
  return value_of_written_text(arena, [this](json::OutputBuffer& out) { write_json(out); });
}

void LocalizedMap::write_json(json::OutputBuffer& out) const {
  out.push_back('{');
  bool first = true;
  for (const LocalizedEntry& entry : entries_) {
    if (!first) out.push_back(',');
    first = false;
    json::write_json_string(entry.language, out);
    out.push_back(':');
    entry.text.write_json(out);
  }
  out.push_back('}');
}

}  // namespace vespatil::filelist
