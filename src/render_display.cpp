#include "src/render_display.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/arena.h"
#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/utf8.h"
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

constexpr std::string_view separator = ", ";

}  // namespace

std::optional<std::string> write_display_text(std::string_view resolved,
                                              std::optional<std::string_view> language,
                                              json::OutputBuffer& out) {
  if (!json::is_valid_utf8(resolved)) {
    return error_text_of("Invalid UTF-8 in resolved: ", json::utf8_error_text(resolved));
  }
  json::Arena arena(entry_storage);
  json::Scanner scanner(resolved);
  // Only the members a display name needs are kept; extra fields are only
  // checked. The whole text is read before an item error counts, since a
  // JSON error anywhere wins over it.
  std::optional<json::JsonError> refused;
  json::JsonValue other;  // a top-level value that is neither a list nor a file
  scanner.skip_whitespace();
  char first = scanner.at_end() ? '\0' : scanner.peek();
  if (first == '[') {
    bool first_name = true;
    if (scanner.begin_array()) {
      do {
        // Lenient with lists: anything that is not a readable file object is
        // left out without a trace.
        if (scanner.at_end() || scanner.peek() != '{') {
          scanner.skip_value();
          continue;
        }
        json::Arena::Mark element_start = arena.mark();
        FileListItem item;
        if (!read_file_object(scanner, arena, Keep::display_name, item) && !scanner.failed()) {
          if (!first_name) out.append(separator);
          out.append(item.to_display_string(language));
          first_name = false;
        }
        arena.rewind(element_start);
      } while (scanner.more_elements());
    }
  } else if (first == '{') {
    // Strict with a single file object.
    FileListItem item;
    refused = read_file_object(scanner, arena, Keep::display_name, item);
    if (!refused && !scanner.failed()) out.append(item.to_display_string(language));
  } else {
    other = json::read_json_value(scanner, arena);
  }
  scanner.expect_end();
  if (scanner.failed()) return error_text_of("Invalid JSON: ", json::error_text(scanner.error()));
  if (refused) return error_text_of("Invalid file: ", json::error_text(*refused));
  if (first != '[' && first != '{' && !other.is_null()) {
    return error_text_of("Unexpected resolved type: ", json::diagnostic_form(other));
  }
  return std::nullopt;
}

RenderDisplayResult render_filelist_display_text(std::string_view resolved,
                                                 std::optional<std::string_view> language) {
  char stack_room[stack_display_capacity];
  json::OutputBuffer out = stack_output_buffer(stack_room);
  if (std::optional<std::string> refused = write_display_text(resolved, language, out)) {
    return render_display_error(OwnedText::copy_of(*refused));
  }
  // An empty text becomes a present, empty display slot.
  return render_display_success(take_output(out));
}

std::optional<std::string_view> language_of(const std::uint8_t* language,
                                            std::size_t language_len) noexcept {
  // A null pointer or bytes that are not UTF-8 mean no language; an empty
  // text is a language of its own.
  if (language == nullptr) return std::nullopt;
  std::string_view bytes =
      language_len == 0 ? std::string_view()
                        : std::string_view(reinterpret_cast<const char*>(language), language_len);
  if (!json::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace vespatil::filelist

extern "C" RenderDisplayResult render_filelist_display(const std::uint8_t* resolved,
                                                       std::size_t resolved_len,
                                                       const std::uint8_t* language,
                                                       std::size_t language_len) {
  // With a length of 0 the pointer is not read.
  std::string_view resolved_text =
      resolved_len == 0 ? std::string_view()
                        : std::string_view(reinterpret_cast<const char*>(resolved), resolved_len);
  std::optional<std::string_view> language_text =
      vespatil::filelist::language_of(language, language_len);
  return vespatil::filelist::run_entry("render_filelist_display", [resolved_text, language_text] {
    return vespatil::filelist::render_filelist_display_text(resolved_text, language_text);
  });
}
