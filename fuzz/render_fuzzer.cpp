// The render-display entry on any bytes. The first byte chooses the language:
// 0xFF passes a null language; otherwise its low six bits give the length of
// the language bytes that follow, and the rest is the resolved text. Besides
// the record rules, it checks that each error is the one the input calls for,
// that an unusable language counts as none, that an object renders as the
// display name its value calls for (tests/support/file_object_oracle.h), and that a list renders as
// its readable file objects rendered one by one and joined.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/property_checks.h"
#include "json/arena.h"
#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/value.h"
#include "src/entries/entries.h"
#include "tests/support/file_object_oracle.h"

namespace {

using namespace vespatil;

struct Rendered {
  bool ok = false;
  std::string text;  // the display text, or the error
};

// Checks the record, keeps its text and releases it.
Rendered outcome_of(RenderDisplayResult result) {
  Rendered rendered;
  rendered.ok = fuzz::check_render_record(result);
  rendered.text = rendered.ok ? std::string(fuzz::slot_text(result.display, result.display_len))
                              : std::string(fuzz::slot_text(result.error, result.error_len));
  vespatil_free_render_display_result(result);
  return rendered;
}

Rendered render(std::string_view resolved, std::optional<std::string_view> language) {
  const auto* language_bytes =
      language ? reinterpret_cast<const std::uint8_t*>(language->data()) : nullptr;
  // An empty language still needs a non-null pointer to be a language.
  static const std::uint8_t nothing = 0;
  if (language && language->empty()) language_bytes = &nothing;
  RenderDisplayResult result =
      render_filelist_display(reinterpret_cast<const std::uint8_t*>(resolved.data()),
                              resolved.size(), language_bytes, language ? language->size() : 0);
  return outcome_of(result);
}

void require_same(const Rendered& a, const Rendered& b, const char* property) {
  fuzz::require(a.ok == b.ok && a.text == b.text, property, a.text + " | " + b.text);
}

void check_outcome(std::string_view resolved, std::optional<std::string_view> language,
                   const Rendered& rendered) {
  if (!json::is_valid_utf8(resolved)) {
    fuzz::require(!rendered.ok && rendered.text == "Invalid UTF-8 in resolved: " +
                                                       json::utf8_error_text(resolved),
                  "render: bytes that are not UTF-8 give the UTF-8 error", rendered.text);
    return;
  }
  json::Arena arena;
  auto read = json::parse_json_text(resolved, arena);
  if (!read) {
    fuzz::require(
        !rendered.ok && rendered.text == "Invalid JSON: " + json::error_text(read.error()),
        "render: text that does not read gives the reader's error", rendered.text);
    return;
  }
  const json::JsonValue& value = read.value();
  switch (value.kind()) {
    case json::JsonKind::null:
      fuzz::require(rendered.ok && rendered.text.empty(), "render: null gives the empty text");
      return;
    case json::JsonKind::boolean:
    case json::JsonKind::number:
    case json::JsonKind::string:
      fuzz::require(!rendered.ok && rendered.text ==
                                        "Unexpected resolved type: " + json::diagnostic_form(value),
                    "render: a top-level scalar is refused with its diagnostic form",
                    rendered.text);
      return;
    case json::JsonKind::object: {
      // Strict with a single object: it renders exactly when it reads.
      std::optional<std::string> refused = testing::file_object_error(value);
      if (!refused) {
        fuzz::require(rendered.ok, "render: a readable object renders", rendered.text);
        // The entry chooses the title as it reads; the oracle chooses it
        // from the whole map.
        std::optional<std::string_view> usable =
            language && json::is_valid_utf8(*language) ? language : std::nullopt;
        std::string expected = testing::display_name_of(value, usable);
        fuzz::require(rendered.text == expected,
                      "render: an object renders as the display name its value calls for",
                      rendered.text + " | " + expected);
      } else {
        fuzz::require(!rendered.ok && rendered.text == "Invalid file: " + *refused,
                      "render: an unreadable object gives the error its rules call for",
                      rendered.text + " | " + *refused);
        fuzz::require(fuzz::starts_with_any(rendered.text, {"Invalid file: invalid type: ",
                                                            "Invalid file: invalid value: ",
                                                            "Invalid file: invalid length "}),
                      "render: a reading error is one of the three messages", rendered.text);
      }
      return;
    }
    case json::JsonKind::array:
      break;
  }
  // Lenient with lists: the display text is the display names of the
  // readable objects, each rendered on its own, joined with ", ".
  fuzz::require(rendered.ok, "render: a list always renders", rendered.text);
  std::string joined;
  bool first = true;
  for (const json::JsonValue& element : value.as_array()) {
    if (!element.is_object()) continue;
    Rendered alone = render(fuzz::write_compact(element), language);
    if (!alone.ok) continue;
    if (!first) joined += ", ";
    joined += alone.text;
    first = false;
  }
  fuzz::require(rendered.text == joined,
                "render: a list renders as its readable objects joined with \", \"",
                rendered.text + " | " + joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string_view> language;
  std::string_view resolved;
  if (!input.empty()) {
    auto selector = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    if (selector != 0xFF) {
      std::size_t length = std::min<std::size_t>(selector & 0x3F, input.size());
      language = input.substr(0, length);
      input.remove_prefix(length);
    }
  }
  resolved = input;

  Rendered rendered = render(resolved, language);
  check_outcome(resolved, language, rendered);
  // Stored forms name their keys as the fast key match expects; the same
  // value with every key read in general renders the same.
  if (json::is_valid_utf8(resolved)) {
    json::Arena arena;
    if (auto read = json::parse_json_text(resolved, arena)) {
      // Both from the writer's text: reading the input's own text again
      // could give a float a neighbouring value.
      std::string compact = fuzz::write_compact(read.value());
      require_same(render(compact, language), render(fuzz::with_spaced_keys(compact), language),
                   "render: keys matched as tokens read as keys read in general");
    }
  }

  // A language that is not UTF-8 counts as none, and none looks up "en".
  Rendered without_language = render(resolved, std::nullopt);
  if (!language || !json::is_valid_utf8(*language)) {
    require_same(rendered, without_language, "render: an unusable language is no language");
  }
  require_same(without_language, render(resolved, std::string_view("en")),
               "render: no language looks up en");
  return 0;
}
