#include "src/coerce.h"

#include <optional>
#include <string>
#include <utility>

#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "src/element_scratch.h"
#include "src/entries.h"
#include "src/entry_guard.h"
#include "src/file_list_item.h"
#include "src/output_scratch.h"
#include "vespatil_extension_api/owned_text.h"

namespace vespatil::filelist {

namespace {

// A complete file object with every member null is about 230 bytes; an input
// object is written back at roughly its own size.
constexpr std::size_t output_bytes_per_element = 256;

json::JsonError element_error(std::string_view lead, std::string_view detail) {
  std::string message(lead);
  message += detail;
  return json::JsonError{std::move(message), 0, 0};
}

CoerceResult failure(std::string_view lead, std::string_view detail) {
  std::string message(lead);
  message += detail;
  return CoerceResult::failure(OwnedText::copy_of(message));
}

// The text after the last "/", or the whole text when it has none. Nothing
// else separates: no backslash, query or fragment handling.
std::string_view file_name_of(std::string_view path) noexcept {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Reads into `item` (default-constructed) the item that one element of an
// incoming list at `position` stands for; on failure the error's message is
// the complete error text of the call. `text_order`: an object element has
// its members in text order, as parse_json_text_items_in_text_order leaves
// them.
std::optional<json::JsonError> coerce_single_item(const json::JsonValue& value,
                                                  std::size_t position, json::Arena& arena,
                                                  bool text_order, FileListItem& item) {
  if (value.is_string()) {
    std::string_view text = value.as_string();
    item.index = static_cast<std::int64_t>(position);
    item.name = file_name_of(text);
    item.url = text;
    item.status = "uploaded";
    return std::nullopt;
  }
  if (!value.is_object()) {
    return element_error("Could not coerce single file from: ", json::diagnostic_form(value));
  }
  if (text_order) {
    if (auto failed =
            FileListItem::read_members_in_text_order(value.as_object().members(), arena, item)) {
      return element_error("Invalid file object: ", json::error_text(*failed));
    }
  } else {
    auto read = FileListItem::from_json(value, arena);
    if (!read) return element_error("Invalid file object: ", json::error_text(read.error()));
    item = read.value();
  }
  // A present index is kept, even when it repeats another element's.
  if (!item.index) item.index = static_cast<std::int64_t>(position);
  return std::nullopt;
}

// Appends the stored form of one element. On failure gives the complete
// error text, and `out` may hold part of the element: the caller discards it.
std::optional<json::JsonError> write_element(const json::JsonValue& element, std::size_t position,
                                             json::Arena& arena, json::OutputBuffer& out) {
  // The element's item is dropped as soon as it is written, so a long list
  // does not pile them up.
  json::Arena::Mark element_start = arena.mark();
  FileListItem item;
  if (auto failed = coerce_single_item(element, position, arena, true, item)) return failed;
  // Both forms are the same value, so one text serves for both slots.
  item.write_json(out);
  arena.rewind(element_start);
  return std::nullopt;
}

}  // namespace

json::Result<CoercedElement> coerce_single_file(const json::JsonValue& value, std::size_t position,
                                                json::Arena& arena) {
  FileListItem item;
  if (auto failed = coerce_single_item(value, position, arena, false, item)) {
    return std::move(*failed);
  }
  json::JsonValue written = item.to_json(arena);
  // Values are immutable views, so the copy is the handle itself.
  return CoercedElement{written, written};
}

namespace {

bool starts_with_object(std::string_view text) noexcept {
  std::size_t first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

CoerceResult coerce_filelist_text(std::string_view text) {
  if (!json::is_valid_utf8(text)) {
    return failure("Invalid UTF-8 in value: ", json::utf8_error_text(text));
  }
  json::Arena arena;
  json::Arena::Mark start = arena.mark();
  // File objects stay in text order: the item read orders what it keeps. A
  // lone object is stored inside a list, so it must leave one level of the
  // nesting budget for that list, or its stored form could not be read back.
  auto parsed =
      json::parse_json_text_items_in_text_order(text, arena, starts_with_object(text) ? 1 : 0);
  if (!parsed) return failure("Invalid JSON value: ", json::error_text(parsed.error()));
  const json::JsonValue& value = parsed.value();

  char stack_storage[stack_output_capacity];
  json::OutputBuffer out = stack_output_buffer(stack_storage);
  reserve_element_scratch(arena);
  switch (value.kind()) {
    case json::JsonKind::null:
      out.append("null");
      break;
    case json::JsonKind::array: {
      std::span<const json::JsonValue> elements = value.as_array();
      reserve_output(out, text.size() + elements.size() * output_bytes_per_element + 2);
      out.push_back('[');
      for (std::size_t position = 0; position < elements.size(); ++position) {
        if (position > 0) out.push_back(',');
        // The first failing element ends the call with its own message alone.
        if (auto failed = write_element(elements[position], position, arena, out)) {
          return CoerceResult::failure(OwnedText::copy_of(failed->message));
        }
      }
      out.push_back(']');
      break;
    }
    case json::JsonKind::object: {
      reserve_output(out, text.size() + output_bytes_per_element + 2);
      out.push_back('[');
      if (auto failed = write_element(value, 0, arena, out)) {
        return CoerceResult::failure(OwnedText::copy_of(failed->message));
      }
      out.push_back(']');
      break;
    }
    default:
      return failure("Could not coerce value to file-list: ", json::diagnostic_form(value));
  }
  // The parsed value is no longer needed: free it before the copy below.
  arena.rewind(start);

  OwnedText stored = take_output(out);
  OwnedText resolved = OwnedText::copy_of(stored.view());
  return CoerceResult::success(std::move(stored), std::move(resolved));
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
