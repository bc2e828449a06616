#include "src/localized_string_value.h"

#include <algorithm>

#include "json/writer.h"
#include "src/value_description.h"

namespace vespatil::filelist {

namespace {

constexpr std::string_view direction_key = "direction";
constexpr std::string_view value_key = "value";
constexpr std::string_view expected_string = "a string";

json::Result<LocalizedStringValue> from_object(json::JsonObject object) {
  LocalizedStringValue text;
  bool seen_direction = false;
  bool seen_value = false;
  for (const json::JsonMember& member : object) {
    std::string_view* target;
    bool* seen;
    if (member.key == direction_key) {
      target = &text.direction;
      seen = &seen_direction;
    } else if (member.key == value_key) {
      target = &text.value;
      seen = &seen_value;
    } else {
      continue;  // other keys are dropped unexamined
    }
    if (*seen) return duplicate_field(member.key);
    *seen = true;
    if (!member.value.is_string()) return invalid_type(member.value, expected_string);
    *target = member.value.as_string();
  }
  return text;
}

json::Result<LocalizedStringValue> from_array(std::span<const json::JsonValue> elements) {
  LocalizedStringValue text;
  std::string_view* targets[] = {&text.direction, &text.value};
  std::size_t read = std::min<std::size_t>(elements.size(), 2);
  for (std::size_t i = 0; i < read; ++i) {
    if (!elements[i].is_string()) return invalid_type(elements[i], expected_string);
    *targets[i] = elements[i].as_string();
  }
  if (elements.size() > 2) return invalid_length(elements.size(), "fewer elements in array");
  return text;
}

}  // namespace

json::Result<LocalizedStringValue> LocalizedStringValue::from_json(const json::JsonValue& json) {
  if (json.is_object()) return from_object(json.as_object());
  if (json.is_array()) return from_array(json.as_array());
  return invalid_type(json, "struct LocalizedStringValue");
}

json::JsonValue LocalizedStringValue::to_json(json::Arena& arena) const {
  auto* members = arena.allocate_array<json::JsonMember>(2);
  members[0] = {direction_key, json::JsonValue::string(direction)};
  members[1] = {value_key, json::JsonValue::string(value)};
  return json::JsonValue::object(json::JsonObject::from_sorted_unique({members, 2}));
}

json::Result<LocalizedMap> LocalizedMap::from_json(json::JsonObject json, json::Arena& arena) {
  if (json.empty()) return LocalizedMap();
  auto* entries = arena.allocate_array<LocalizedEntry>(json.size());
  bool in_order = true;
  std::size_t count = 0;
  for (const json::JsonMember& member : json) {
    auto text = LocalizedStringValue::from_json(member.value);
    if (!text) return std::move(text).error();
    if (count > 0 && !json::key_less(entries[count - 1].language, member.key)) in_order = false;
    entries[count++] = {member.key, text.value()};
  }
  if (!in_order) {
    // Only an object built in code gets here. A stable sort keeps repeats in
    // their original order, so the last of each run is the one kept.
    std::stable_sort(entries, entries + count,
                     [](const LocalizedEntry& a, const LocalizedEntry& b) {
                       return json::key_less(a.language, b.language);
                     });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      bool superseded = i + 1 < count && entries[i + 1].language == entries[i].language;
      if (!superseded) entries[kept++] = entries[i];
    }
    count = kept;
  }
  return from_sorted_unique({entries, count});
}

json::JsonValue LocalizedMap::to_json(json::Arena& arena) const {
  auto* members = arena.allocate_array<json::JsonMember>(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    members[i] = {entries_[i].language, entries_[i].text.to_json(arena)};
  }
  return json::JsonValue::object(json::JsonObject::from_sorted_unique({members, entries_.size()}));
}

void LocalizedMap::write_json(json::OutputBuffer& out) const {
  out.push_back('{');
  bool first = true;
  for (const LocalizedEntry& entry : entries_) {
    if (!first) out.push_back(',');
    first = false;
    json::write_json_string(entry.language, out);
    out.append(":{\"direction\":");
    json::write_json_string(entry.text.direction, out);
    out.append(",\"value\":");
    json::write_json_string(entry.text.value, out);
    out.push_back('}');
  }
  out.push_back('}');
}

const LocalizedStringValue* LocalizedMap::find(std::string_view language) const noexcept {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), language,
                             [](const LocalizedEntry& entry, std::string_view wanted) {
                               return json::key_less(entry.language, wanted);
                             });
  // The search stops at the first code not below the wanted one: among "de" and "fr", looking for
  // "en" lands on "fr", so equality still has to be checked.
  if (it == entries_.end() || it->language != language) return nullptr;
  return &it->text;
}

}  // namespace vespatil::filelist
