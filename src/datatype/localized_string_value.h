// One language's text of a localized field, and the map from language codes
// to such texts.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/result.h"
#include "json/scanner.h"
#include "json/value.h"

namespace vespatil::filelist {

// The two keys of a localized text, in the order they are written.
inline constexpr std::string_view direction_key = "direction";
inline constexpr std::string_view value_key = "value";
// The same as a compact writer puts them (`"value":`).
inline constexpr json::KeyToken direction_token = json::KeyToken::of(direction_key);
inline constexpr json::KeyToken value_token = json::KeyToken::of(value_key);

// Like every value read here, the texts are views into the JSON text that was
// read or into the Arena of the call.
struct LocalizedStringValue {
  std::string_view direction;  // free text, never checked
  std::string_view value;
  // The stored text of the two, {"direction":…,"value":…}, when the reader
  // found it written so (compact, both strings without escapes): a view of
  // the text read, written back as one copy. Empty otherwise, and then the
  // two are written; whoever changes them clears it.
  std::string_view stored_form;

  // Accepts an object with the keys "direction" and "value" (any other key is
  // ignored) or an array [direction, value] of at most two strings; a missing
  // text is empty. Reads the value's text with the file-object reader.
  static json::Result<LocalizedStringValue> from_json(const json::JsonValue& json,
                                                      json::Arena& arena);
  // An object with exactly the keys "direction" and "value".
  json::JsonValue to_json(json::Arena& arena) const;
  // Appends the compact text of to_json() without building it.
  void write_json(json::OutputBuffer& out) const;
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

  // Each member is read in key order and the first entry that fails ends the
  // read. Reads the object's text with the file-object reader.
  static json::Result<LocalizedMap> from_json(json::JsonObject json, json::Arena& arena);
  // An object with one member per entry; an empty map gives an empty object.
  json::JsonValue to_json(json::Arena& arena) const;
  // Appends the compact text of to_json() without building it.
  void write_json(json::OutputBuffer& out) const;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  std::span<const LocalizedEntry> entries() const noexcept { return entries_; }

 private:
  std::span<const LocalizedEntry> entries_;
};

}  // namespace vespatil::filelist
