#include "src/entries/coerce.h"

#include <utility>

#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "src/datatype/file_list_item.h"
#include "src/datatype/file_list_messages.h"
#include "src/datatype/file_object_reader.h"
#include "src/entries/entries.h"
#include "src/entries/entry_guard.h"
#include "src/entries/entry_storage.h"
#include "src/entries/output_scratch.h"
#include "src/entries/top_level_read.h"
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

// Reads into `item` (a default item) what the element at the scanner's
// cursor stands for, at `position` in its list (0 for a lone object).
// Refuses an element that cannot be coerced; the scanner keeps its JSON
// errors, which the caller checks first.
std::optional<Refusal> coerce_element(json::Scanner& source, std::size_t position,
                                      json::Arena& arena, FileListItem& item) {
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
    std::optional<json::JsonError> refused = read_file_object(source, arena, item);
    if (refused) return Refusal::of(messages::invalid_file_object, json::error_text(*refused));
    // A present index is kept, even when it repeats another element's.
    if (!item.index) item.index = static_cast<std::int64_t>(position);
    return std::nullopt;
  }
  json::JsonValue value = json::read_json_value(source, arena);
  return Refusal::of(messages::could_not_coerce_single_file, json::diagnostic_form(value));
}

// The coerce entry's side of the top-level read: each element is written as
// soon as it is read. On a refusal `out` may hold part of a stored form,
// which the caller discards.
class StoredFormWriter {
 public:
  static constexpr TopLevelLeads leads{messages::invalid_utf8_in_value,
                                       messages::invalid_json_value,
                                       messages::could_not_coerce_value};

  explicit StoredFormWriter(json::OutputBuffer& out) noexcept : out_(out) {}

  std::optional<Refusal> read_list(json::Scanner& scanner, json::Arena& arena) {
    // After the first element that cannot be coerced, the rest is only
    // checked: a JSON error anywhere wins over it.
    std::optional<Refusal> refused;
    out_.push_back('[');
    std::size_t position = 0;
    if (scanner.begin_array()) {
      do {
        if (refused) {
          scanner.skip_value();
          continue;
        }
        if (position > 0) out_.push_back(',');
        // Each element's item is dropped once written, so a long list does
        // not pile them up.
        json::Arena::Mark element_start = arena.mark();
        refused = write_element(scanner, position, arena);
        if (refused) {
          refused->element = position;
        } else {
          arena.rewind(element_start);
        }
        ++position;
      } while (scanner.more_elements());
    }
    out_.push_back(']');
    return refused;
  }

  std::optional<Refusal> read_object(json::Scanner& scanner, json::Arena& arena) {
    // A lone object is stored inside a list, so it leaves one level of the
    // nesting budget for that list: its stored form must read back.
    scanner.reserve_nesting_levels(1);
    out_.push_back('[');
    std::optional<Refusal> refused = write_element(scanner, 0, arena);
    out_.push_back(']');
    return refused;
  }

  void read_null() { out_.append("null"); }

 private:
  // Appends the stored form of the element at the scanner's cursor.
  std::optional<Refusal> write_element(json::Scanner& scanner, std::size_t position,
                                       json::Arena& arena) {
    FileListItem item;
    std::optional<Refusal> refused = coerce_element(scanner, position, arena, item);
    if (!refused && !scanner.failed()) item.write_json(out_);
    return refused;
  }

  json::OutputBuffer& out_;
};

}  // namespace

std::optional<Refusal> coerce_single_file(const json::JsonValue& value, std::size_t position,
                                          json::Arena& arena, CoercedElement& coerced) {
  json::Scanner scanner(written_text(value, arena));
  FileListItem item;
  std::optional<Refusal> refused = coerce_element(scanner, position, arena, item);
  // Only a value built deeper than text may nest fails as text.
  if (scanner.failed()) {
    return Refusal::of(messages::invalid_json_value, json::error_text(scanner.error()));
  }
  if (refused) return refused;
  take_own_extra_fields(value.as_object(), arena, item);
  json::JsonValue written = item.to_json(arena);
  // Values are immutable views, so the copy is the handle itself.
  coerced = CoercedElement{written, written};
  return std::nullopt;
}

std::optional<Refusal> write_stored_form(std::string_view text, json::OutputBuffer& out) {
  // Strings read without escapes are written as one copy of their bytes.
  json::VerbatimSource verbatim(out, text);
  StoredFormWriter writer(out);
  return read_top_level(text, StoredFormWriter::leads, writer);
}

CoerceResult coerce_filelist_text(std::string_view text) {
  char stack_room[stack_output_capacity];
  json::OutputBuffer out = stack_output_buffer(stack_room);
  if (std::optional<Refusal> refused = write_stored_form(text, out)) {
    return coerce_error(owned_copy(refused->text));
  }
  // Both forms are the same value: the resolved slot gets a copy of the
  // stored text.
  OwnedText stored = take_output(out);
  OwnedText resolved = owned_copy(stored.view());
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
