#include "src/render_display.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/arena.h"
#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "src/display_scan.h"
#include "src/element_scratch.h"
#include "src/entries.h"
#include "src/entry_guard.h"
#include "src/file_list_item.h"
#include "src/output_scratch.h"
#include "vespatil_extension_api/owned_text.h"

namespace vespatil::filelist {

namespace {

constexpr std::string_view separator = ", ";

RenderDisplayResult failure(std::string_view lead, std::string_view detail) {
  std::string message(lead);
  message += detail;
  return RenderDisplayResult::failure(OwnedText::copy_of(message));
}

// An empty text becomes a present, empty display slot.
RenderDisplayResult success(json::OutputBuffer& out) {
  return RenderDisplayResult::success(take_output(out));
}

}  // namespace

RenderDisplayResult render_filelist_display_text(std::string_view resolved,
                                                 std::optional<std::string_view> language) {
  if (!json::is_valid_utf8(resolved)) {
    return failure("Invalid UTF-8 in resolved: ", json::utf8_error_text(resolved));
  }
  char stack_storage[stack_display_capacity];
  json::OutputBuffer out = stack_output_buffer(stack_storage);
  // Stored forms are read in one pass that builds nothing; anything the scan
  // does not take is read in full, which also gives the exact errors.
  if (scan_display_text(resolved, language, out)) return success(out);
  return render_display_text_in_full(resolved, language);
}

RenderDisplayResult render_display_text_in_full(std::string_view resolved,
                                                std::optional<std::string_view> language) {
  char stack_storage[stack_display_capacity];
  json::OutputBuffer out = stack_output_buffer(stack_storage);
  json::Arena arena;
  auto parsed = json::parse_json_text(resolved, arena);
  if (!parsed) return failure("Invalid JSON: ", json::error_text(parsed.error()));
  const json::JsonValue& value = parsed.value();

  switch (value.kind()) {
    case json::JsonKind::null:
      break;
    case json::JsonKind::array: {
      reserve_element_scratch(arena);
      bool first = true;
      for (const json::JsonValue& element : value.as_array()) {
        // Lenient with lists: anything that is not a readable file object is
        // left out without a trace.
        if (!element.is_object()) continue;
        json::Arena::Mark element_start = arena.mark();
        auto item = FileListItem::from_json(element, arena);
        if (item) {
          if (!first) out.append(separator);
          out.append(item.value().to_display_string(language));
          first = false;
        }
        arena.rewind(element_start);
      }
      break;
    }
    case json::JsonKind::object: {
      // Strict with a single file object.
      auto item = FileListItem::from_json(value, arena);
      if (!item) return failure("Invalid file: ", json::error_text(item.error()));
      out.append(item.value().to_display_string(language));
      break;
    }
    default:
      return failure("Unexpected resolved type: ", json::diagnostic_form(value));
  }
  return success(out);
}

}  // namespace vespatil::filelist

extern "C" RenderDisplayResult render_filelist_display(const std::uint8_t* resolved,
                                                       std::size_t resolved_len,
                                                       const std::uint8_t* language,
                                                       std::size_t language_len) {
  // With a length of 0 a pointer is not read.
  auto text_of = [](const std::uint8_t* bytes, std::size_t length) {
    return length == 0 ? std::string_view()
                       : std::string_view(reinterpret_cast<const char*>(bytes), length);
  };
  std::string_view resolved_text = text_of(resolved, resolved_len);
  // A null pointer or bytes that are not UTF-8 mean no language; an empty
  // text is a language of its own.
  std::optional<std::string_view> language_text;
  if (language != nullptr) {
    std::string_view bytes = text_of(language, language_len);
    if (vespatil::json::is_valid_utf8(bytes)) language_text = bytes;
  }
  return vespatil::filelist::run_entry("render_filelist_display", [resolved_text, language_text] {
    return vespatil::filelist::render_filelist_display_text(resolved_text, language_text);
  });
}
