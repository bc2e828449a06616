// The one reader of file objects: it pulls a file object's members straight
// from the JSON scanner into a FileListItem, driven by the table of named
// keys, and builds JSON values only for extra fields (when they are kept) and
// for values that an error text must describe. Values built in code are read
// through their compact text (written_text), so text and values obey one set
// of rules.
//
// Members are taken in text order; where a key repeats, the last one counts,
// and when several members break their rules the error reported is the one
// of the key that sorts first, as if the object had been read whole and put
// in key order first. JSON errors are the scanner's: the caller reads the
// rest of the text before it reports an item error, since a JSON error
// anywhere in the text wins over it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "json/arena.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/value.h"
#include "json/writer.h"
#include "src/datatype/display_name.h"
#include "src/datatype/file_list_item.h"

namespace vespatil::filelist {

// Reads the object at the scanner's cursor (its `{`) into `item`, a default
// item, with every member and the extra fields, and leaves the cursor past
// it. Returns the item error, if any (no position); after a JSON error
// (scanner.failed()) the item and the result mean nothing. Texts and values
// view the input text and `arena`.
std::optional<json::JsonError> read_file_object(json::Scanner& scanner, json::Arena& arena,
                                                FileListItem& item);

// The same read for a display name: only `name` and `file_id` of `item`
// (any item: they are set to their defaults first) are read, the entries of
// the title are offered to `title` (which a repeat of the key starts
// again), and every other member is only checked by its rules, which gives
// the same errors; the other members of `item` mean nothing afterwards.
std::optional<json::JsonError> read_file_object_for_display(json::Scanner& scanner,
                                                            json::Arena& arena, TitleChoice& title,
                                                            FileListItem& item);

// A value's compact text, in `arena`: what the value operations
// (from_json) read.
inline std::string_view written_text(const json::JsonValue& value, json::Arena& arena) {
  json::OutputBuffer text(arena.storage());
  json::write_json_compact(value, text);
  return arena.copy_text(text.view());
}

// For `item`, read from the text of `object`: its extra fields become the
// members of `object` that are not named keys, in its order, with the
// object's own values (a float read back from text need not be the same
// double) in place of the tape of their text.
void take_own_extra_fields(json::JsonObject object, json::Arena& arena, FileListItem& item);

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
