// The one top-level read of both entries: the one JSON value read front to
// back by the scanner, which checks the UTF-8 in the same pass, what a
// top-level value of each kind becomes, and which failure counts when there
// are several.
#pragma once

#include <optional>
#include <string_view>

#include "json/arena.h"
#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/utf8.h"
#include "json/value.h"
#include "src/entries/entry_storage.h"
#include "src/entries/refusal.h"

namespace vespatil::filelist {

// The lead texts of the failures that the top-level read decides for an
// entry (file_list_messages.h).
struct TopLevelLeads {
  std::string_view invalid_utf8;      // the bytes are not UTF-8
  std::string_view invalid_json;      // the text is not one JSON value
  std::string_view unexpected_value;  // the value is a string, a number or a boolean
};

// Reads `text` (any bytes) for an entry's output, which takes each kind of
// top-level value: `output.read_list(scanner, arena)` at a top-level `[`
// and `output.read_object(scanner, arena)` at a top-level `{`, each reading
// the whole container and giving the refusal of what it read, if any;
// `output.read_null()` for null. A string, number or boolean is refused with
// its diagnostic form. The whole text is read before a refusal counts, since
// a JSON error anywhere wins over it. The arena of the call takes its
// storage from the text allocator, as everything of an entry does.
template <class EntryOutput>
std::optional<Refusal> read_top_level(std::string_view text, const TopLevelLeads& leads,
                                      EntryOutput& output) {
  json::Arena arena(entry_storage);
  // The scanner checks the UTF-8 in the pass that finds its strings and
  // blanks, and stops at bytes that are not UTF-8: that error wins over
  // every other, so nothing is read for a text it refuses.
  json::Scanner scanner(text, json::BadUtf8::stop);
  scanner.skip_whitespace();
  json::JsonKind kind = scanner.peek_kind();
  json::JsonValue scalar;  // a top-level value that is not a container
  auto read_scalar = [&] {
    scalar = json::read_json_value(scanner, arena);
    return std::optional<Refusal>();
  };
  // Made in place by whichever read gives it, not assigned afterwards.
  std::optional<Refusal> refused = kind == json::JsonKind::array ? output.read_list(scanner, arena)
                                   : kind == json::JsonKind::object
                                       ? output.read_object(scanner, arena)
                                       : read_scalar();
  scanner.expect_end();
  if (!scanner.text_is_utf8()) {
    return Refusal::of(leads.invalid_utf8, json::utf8_error_text(text));
  }
  if (scanner.failed()) {
    return Refusal::of(leads.invalid_json, json::error_text(scanner.error()));
  }
  if (refused) return refused;
  if (kind == json::JsonKind::null) {
    output.read_null();
  } else if (kind != json::JsonKind::array && kind != json::JsonKind::object) {
    return Refusal::of(leads.unexpected_value, json::diagnostic_form(scalar));
  }
  return std::nullopt;
}

}  // namespace vespatil::filelist
