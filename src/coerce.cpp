#include "src/coerce.h"

#include <optional>
#include <string>
#include <utility>

#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/utf8.h"
#include "json/value_cursor.h"
#include "src/entries.h"
#include "src/entry_guard.h"
#include "src/entry_storage.h"
#include "src/error_text.h"
#include "src/file_list_item.h"
#include "src/file_object_reader.h"
#include "src/output_scratch.h"
#include "vespatil_extension_api/owned_text.h"
#include "vespatil_extension_api/result_records.h"

namespace vespatil::filelist {

namespace {

// The text after the last "/", or the whole text when it has none. Nothing
// else separates: no backslash, query or fragment handling.
std::string_view file_name_of(std::string_view path) noexcept {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Reads into `item` (a default item) what the element at the cursor of
// `source` (a Scanner over text, or a ValueCursor over a value) stands for,
// at `position` in its list (0 for a lone object). Gives the call's complete
// error text when the element cannot be coerced; a scanner keeps its JSON
// errors, which the caller checks first.
template <class Source>
std::optional<std::string> coerce_element(Source& source, std::size_t position, json::Arena& arena,
                                          FileListItem& item) {
  json::JsonKind kind = source.peek_kind();
  if (kind == json::JsonKind::string) {
    // A bare path or URL becomes a new uploaded file.
    std::string_view text = source.read_string(arena);
    item.index = static_cast<std::int64_t>(position);
    item.name = file_name_of(text);
    item.url = text;
    item.status = "uploaded";
    return std::nullopt;
  }
  if (kind == json::JsonKind::object) {
    std::optional<json::JsonError> refused =
        read_file_object(source, arena, Keep::everything, item);
    if (refused) return error_text_of("Invalid file object: ", json::error_text(*refused));
    // A present index is kept, even when it repeats another element's.
    if (!item.index) item.index = static_cast<std::int64_t>(position);
    return std::nullopt;
  }
  json::JsonValue value = json::read_json_value(source, arena);
  return error_text_of("Could not coerce single file from: ", json::diagnostic_form(value));
}

// Appends the stored form of the element at the scanner's cursor; on a
// refusal `out` may hold part of it, which the caller discards.
std::optional<std::string> write_element(json::Scanner& scanner, std::size_t position,
                                         json::Arena& arena, json::OutputBuffer& out) {
  FileListItem item;
  std::optional<std::string> refused = coerce_element(scanner, position, arena, item);
  if (!refused && !scanner.failed()) item.write_json(out);
  return refused;
}

}  // namespace

json::Result<CoercedElement> coerce_single_file(const json::JsonValue& value, std::size_t position,
                                                json::Arena& arena) {
  json::ValueCursor cursor(value);
  FileListItem item;
  if (auto refused = coerce_element(cursor, position, arena, item)) {
    return json::JsonError{std::move(*refused), 0, 0};
  }
  json::JsonValue written = item.to_json(arena);
  // Values are immutable views, so the copy is the handle itself.
  return CoercedElement{written, written};
}

std::optional<std::string> write_stored_form(std::string_view text, json::OutputBuffer& out,
                                             std::optional<std::size_t>* bad_element) {
  if (bad_element != nullptr) bad_element->reset();
  if (!json::is_valid_utf8(text)) {
    return error_text_of("Invalid UTF-8 in value: ", json::utf8_error_text(text));
  }
  json::Arena arena(entry_storage);
  json::Scanner scanner(text);
  // The text is read once, front to back, and each element written as it
  // is read. After the first element that cannot be coerced, the rest is
  // only checked: a JSON error anywhere wins over it.
  std::optional<std::string> refused;
  std::optional<std::size_t> refused_position;  // set for an array's element only
  json::JsonValue other;                        // a top-level value that is not a list of files
  scanner.skip_whitespace();
  char first = scanner.at_end() ? '\0' : scanner.peek();
  if (first == '[') {
    out.push_back('[');
    std::size_t position = 0;
    if (scanner.begin_array()) {
      do {
        if (refused) {
          scanner.skip_value();
          continue;
        }
        if (position > 0) out.push_back(',');
        // Each element's item is dropped once written, so a long list does
        // not pile them up.
        json::Arena::Mark element_start = arena.mark();
        refused = write_element(scanner, position, arena, out);
        if (refused) {
          refused_position = position;
        } else {
          arena.rewind(element_start);
        }
        ++position;
      } while (scanner.more_elements());
    }
    out.push_back(']');
  } else if (first == '{') {
    // A lone object is stored inside a list, so it leaves one level of the
    // nesting budget for that list: its stored form must read back.
    scanner.reserve_nesting_levels(1);
    out.push_back('[');
    refused = write_element(scanner, 0, arena, out);
    out.push_back(']');
  } else {
    other = json::read_json_value(scanner, arena);
  }
  scanner.expect_end();
  if (scanner.failed())
    return error_text_of("Invalid JSON value: ", json::error_text(scanner.error()));
  // The first element that failed ends the call with its own message alone.
  if (refused) {
    if (bad_element != nullptr) *bad_element = refused_position;
    return refused;
  }
  if (first != '[' && first != '{') {
    if (!other.is_null()) {
      return error_text_of("Could not coerce value to file-list: ", json::diagnostic_form(other));
    }
    out.append("null");
  }
  return std::nullopt;
}

CoerceResult coerce_filelist_text(std::string_view text, std::optional<std::size_t>* bad_element) {
  char stack_room[stack_output_capacity];
  json::OutputBuffer out = stack_output_buffer(stack_room);
  if (std::optional<std::string> refused = write_stored_form(text, out, bad_element)) {
    return coerce_error(OwnedText::copy_of(*refused));
  }
  // Both forms are the same value: the resolved slot gets a copy of the
  // stored text.
  OwnedText stored = take_output(out);
  OwnedText resolved = OwnedText::copy_of(stored.view());
  return coerce_success(std::move(stored), std::move(resolved));
}

}  // namespace vespatil::filelist

extern "C" CoerceResult coerce_filelist(const std::uint8_t* value, std::size_t value_len) {
  // With a length of 0 the pointer is not read (it may be null).
  std::string_view text = value_len == 0
                              ? std::string_view()
                              : std::string_view(reinterpret_cast<const char*>(value), value_len);
  return vespatil::filelist::run_entry(
      "coerce_filelist", [text] { return vespatil::filelist::coerce_filelist_text(text); });
}
