#include "src/entries/render_display.h"

#include <cstddef>
#include <cstdint>

#include "json/arena.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/scanner.h"
#include "json/utf8.h"
#include "src/datatype/display_name.h"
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

constexpr std::string_view separator = ", ";

// The render entry's side of the top-level read: only the members a display
// name needs are kept; extra fields are only checked.
class DisplayTextWriter {
 public:
  static constexpr TopLevelLeads leads{messages::invalid_utf8_in_resolved, messages::invalid_json,
                                       messages::unexpected_resolved_type};

  DisplayTextWriter(std::optional<std::string_view> language, json::OutputBuffer& out) noexcept
      : language_(language), out_(out) {}

  // Lenient with lists: anything that is not a readable file object is left
  // out without a trace.
  std::optional<Refusal> read_list(json::Scanner& scanner, json::Arena& arena) {
    // A local, which the calls of the loop cannot change: it stays in a
    // register.
    json::OutputBuffer& out = out_;
    bool first_name = true;
    // One item for every element: the read for a display name sets what it
    // reads of it.
    FileListItem item;
    if (scanner.begin_array()) {
      do {
        if (scanner.peek_kind() != json::JsonKind::object) {
          scanner.skip_value();
          continue;
        }
        json::Arena::Mark element_start = arena.mark();
        TitleChoice title(language_);
        if (!read_file_object_for_display(scanner, arena, title, item) && !scanner.failed()) {
          if (!first_name) out.append(separator);
          out.append(display_name(title.chosen(), item.name, item.file_id));
          first_name = false;
        }
        arena.rewind(element_start);
      } while (scanner.more_elements());
    }
    return std::nullopt;
  }

  // Strict with a single file object.
  std::optional<Refusal> read_object(json::Scanner& scanner, json::Arena& arena) {
    FileListItem item;
    TitleChoice title(language_);
    std::optional<json::JsonError> refused =
        read_file_object_for_display(scanner, arena, title, item);
    if (refused) return Refusal::of(messages::invalid_file, json::error_text(*refused));
    if (!scanner.failed()) out_.append(display_name(title.chosen(), item.name, item.file_id));
    return std::nullopt;
  }

  // Null is the empty text.
  void read_null() noexcept {}

 private:
  std::optional<std::string_view> language_;
  json::OutputBuffer& out_;
};

}  // namespace

std::optional<Refusal> write_display_text(std::string_view resolved,
                                          std::optional<std::string_view> language,
                                          json::OutputBuffer& out) {
  DisplayTextWriter writer(language, out);
  return read_top_level(resolved, DisplayTextWriter::leads, writer);
}

RenderDisplayResult render_filelist_display_text(std::string_view resolved,
                                                 std::optional<std::string_view> language) {
  char stack_room[stack_display_capacity];
  json::OutputBuffer out = stack_output_buffer(stack_room);
  if (std::optional<Refusal> refused = write_display_text(resolved, language, out)) {
    return render_display_error(owned_copy(refused->text));
  }
  // An empty text becomes a present, empty display slot.
  return render_display_success(take_output(out));
}

std::optional<std::string_view> requested_language(const std::uint8_t* language,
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
      vespatil::filelist::requested_language(language, language_len);
  return vespatil::filelist::run_entry("render_filelist_display", [resolved_text, language_text] {
    return vespatil::filelist::render_filelist_display_text(resolved_text, language_text);
  });
}
