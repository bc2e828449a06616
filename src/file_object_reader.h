// The one reader of file objects: it pulls a file object's members straight
// from the JSON scanner into a FileListItem, driven by the table of named
// keys, and builds JSON values only for extra fields (when they are kept) and
// for values that an error text must describe.
//
// Members are taken in text order; where a key repeats, the last one counts,
// and when several members break their rules the error reported is the one
// of the key that sorts first, as if the object had been read whole and put
// in key order first. JSON errors are the scanner's: the caller reads the
// rest of the text before it reports an item error, since a JSON error
// anywhere in the text wins over it.
#pragma once

#include <optional>
#include <utility>

#include "json/arena.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/result.h"
#include "json/scanner.h"
#include "json/value_cursor.h"
#include "json/writer.h"
#include "src/display_name.h"
#include "src/file_list_item.h"
#include "src/localized_string_value.h"

namespace vespatil::filelist {

// The cursor over values that the reader steps through: it opens at most a
// file object, one of its localized maps and an entry of that map.
using FileObjectCursor = json::ValueCursor<3>;

// Reads the object at the scanner's cursor (its `{`) into `item`, a default
// item, with every member and the extra fields, and leaves the cursor past
// it. Returns the item error, if any (no position); after a JSON error
// (scanner.failed()) the item and the result mean nothing. Texts and values
// view the input text and `arena`.
std::optional<json::JsonError> read_file_object(json::Scanner& scanner, json::Arena& arena,
                                                FileListItem& item);
// The same for an object value, stepped through as it holds its members
// (FileListItem::from_json): the same rules, and numbers exactly as held.
std::optional<json::JsonError> read_file_object(const json::JsonValue& object, json::Arena& arena,
                                                FileListItem& item);
std::optional<json::JsonError> read_file_object(FileObjectCursor& cursor, json::Arena& arena,
                                                FileListItem& item);

// The same read for a display name: only `name` and `file_id` of `item`
// (any item: they are set to their defaults first) are read, the entries of
// the title are offered to `title` (which a repeat of the key starts
// again), and every other member is only checked by its rules, which gives
// the same errors; the other members of `item` mean nothing afterwards.
std::optional<json::JsonError> read_file_object_for_display(json::Scanner& scanner,
                                                            json::Arena& arena, TitleChoice& title,
                                                            FileListItem& item);

// One entry value of a localized map at the scanner's cursor, by the same
// rules: the text, or its error.
std::optional<json::JsonError> read_localized_string(json::Scanner& scanner, json::Arena& arena,
                                                     LocalizedStringValue& text);
std::optional<json::JsonError> read_localized_string(const json::JsonValue& value,
                                                     json::Arena& arena,
                                                     LocalizedStringValue& text);

// A localized map (an object) at the scanner's cursor.
std::optional<json::JsonError> read_localized_map(json::Scanner& scanner, json::Arena& arena,
                                                  LocalizedMap& map);
std::optional<json::JsonError> read_localized_map(const json::JsonValue& object, json::Arena& arena,
                                                  LocalizedMap& map);

// The value that the text `write(out)` appends reads as, in `arena`: the
// named operations that turn records into values (to_json) read the one
// writer's text back.
template <class Write>
json::JsonValue value_of_written_text(json::Arena& arena, Write write) {
  json::OutputBuffer text(arena.storage());
  write(text);
  json::Scanner scanner(arena.copy_text(text.view()));
  return json::read_json_value(scanner, arena);
}

}  // namespace vespatil::filelist
