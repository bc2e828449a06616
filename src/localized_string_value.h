// One language's text of a localized field, and the map from language codes
// to such texts.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/result.h"
#include "json/value.h"

namespace vespatil::filelist {

// Like every value read here, the texts are views into the JSON text that was
// read or into the Arena of the call.
struct LocalizedStringValue {
  std::string_view direction;  // free text, never checked
  std::string_view value;

  // Accepts an object with the keys "direction" and "value" (any other key is
  // ignored) or an array [direction, value] of at most two strings; a missing
  // text is empty.
  static json::Result<LocalizedStringValue> from_json(const json::JsonValue& json);
  // An object with exactly the keys "direction" and "value".
  json::JsonValue to_json(json::Arena& arena) const;
};

struct LocalizedEntry {
  std::string_view language;
  LocalizedStringValue text;
};

// Language code to text, with unique codes held in ascending byte order: a
// flat array in the arena, so lookups are a binary search and iteration order
// is fixed, whatever the hash seed of a process might have been.
class LocalizedMap {
 public:
  LocalizedMap() noexcept = default;
  // `entries` must be sorted by language and free of repeats.
  static LocalizedMap from_sorted_unique(std::span<const LocalizedEntry> entries) noexcept {
    LocalizedMap map;
    map.entries_ = entries;
    return map;
  }

  // `json` must be an object; each member is read in key order and the first
  // entry that fails ends the read. An object whose keys are out of order or
  // repeated (only possible when built in code) is put in order, the last of
  // a repeated code winning.
  static json::Result<LocalizedMap> from_json(json::JsonObject json, json::Arena& arena);
  // An object with one member per entry; an empty map gives an empty object.
  json::JsonValue to_json(json::Arena& arena) const;
  // Appends the compact text of to_json() without building it.
  void write_json(json::OutputBuffer& out) const;

  // Null when no entry has exactly this code.
  const LocalizedStringValue* find(std::string_view language) const noexcept;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  std::span<const LocalizedEntry> entries() const noexcept { return entries_; }

 private:
  std::span<const LocalizedEntry> entries_;
};

}  // namespace vespatil::filelist
