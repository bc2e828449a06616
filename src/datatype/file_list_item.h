// One file object of a file-list value, and its conversions from and to JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/result.h"
#include "json/value.h"
#include "json/value_tape.h"
#include "src/datatype/localized_string_value.h"

namespace vespatil::filelist {

// Texts, maps and extra values are views into the JSON text that was read or
// into the Arena of the call, so an item lives no longer than both. A
// default-constructed item is the item that an empty object reads as.
struct FileListItem {
  bool accepted = false;
  std::optional<LocalizedMap> alt_text;
  std::optional<LocalizedMap> attribution;
  std::optional<std::string_view> content;
  std::optional<LocalizedMap> description;
  std::optional<std::string_view> file_id;
  std::optional<std::int64_t> index;
  std::optional<std::int64_t> last_modified;
  std::string_view name;
  std::optional<std::string_view> path;
  std::optional<std::string_view> renderer;
  bool selected = false;
  std::optional<std::int64_t> size;
  std::optional<std::string_view> status;
  std::optional<LocalizedMap> title;
  std::optional<std::string_view> type;
  std::optional<std::string_view> url;
  // Every other key of the object with its value unchanged, in ascending key
  // order without repeats. An item read from JSON holds none of the
  // seventeen keys above here; one built in code may, and its extra value
  // is then written in the named member's place.
  std::span<const json::JsonMember> extra_fields;
  // The same as read from text (read_file_object), kept as a tape that is
  // only written again; an item holds its extra fields in one of the two.
  json::TapeObject extra_tape;

  // Missing keys keep their defaults; a value that is not an object, or the
  // first member in key order that breaks its rule, fails the read. Errors
  // carry no position. Reads the value's text with the same reader that the
  // entries run over their input (read_file_object).
  static json::Result<FileListItem> from_json(const json::JsonValue& json, json::Arena& arena);

  // A complete object: all seventeen keys (absent members as null) and the
  // extra fields, members already in key order.
  json::JsonValue to_json(json::Arena& arena) const;
  // Appends the compact text of to_json() without building it.
  void write_json(json::OutputBuffer& out) const;

  // The name under which the file is shown: its title in `language` (or "en"
  // when there is none), another title, its name, its file id, or a
  // placeholder. A view into the item or a static text.
  std::string_view to_display_string(std::optional<std::string_view> language) const noexcept;
};

}  // namespace vespatil::filelist
