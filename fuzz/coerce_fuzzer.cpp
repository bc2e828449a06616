// The coerce entry on any bytes. Besides the record rules, it checks that the
// error is the one the input calls for, that a stored form is a complete file
// list that coerces to itself (up to the reader's float procedure) and that
// every stored form renders.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/property_checks.h"
#include "json/arena.h"
#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/utf8.h"
#include "json/value.h"
#include "src/datatype/file_list_item.h"
#include "src/datatype/file_object_reader.h"
#include "src/entries/entries.h"
#include "tests/support/file_object_oracle.h"

namespace {

using namespace vespatil;

constexpr std::string_view named_keys[] = {
    "accepted", "alt_text",      "attribution", "content", "description", "file_id",
    "index",    "last_modified", "name",        "path",    "renderer",    "selected",
    "size",     "status",        "title",       "type",    "url",
};

// Calls the entry, checks the record, copies what it holds and releases it.
struct Coerced {
  bool ok = false;
  std::string text;  // the stored form, or the error
};

Coerced coerce(std::string_view input) {
  CoerceResult result =
      coerce_filelist(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  Coerced coerced;
  coerced.ok = fuzz::check_coerce_record(result);
  coerced.text = coerced.ok ? std::string(fuzz::slot_text(result.coerced, result.coerced_len))
                            : std::string(fuzz::slot_text(result.error, result.error_len));
  vespatil_free_coerce_result(result);
  return coerced;
}

// The errors that do not depend on the elements are exactly determined.
void check_error(std::string_view input, const std::string& error) {
  if (!json::is_valid_utf8(input)) {
    fuzz::require(error == "Invalid UTF-8 in value: " + json::utf8_error_text(input),
                  "coerce: bytes that are not UTF-8 give the UTF-8 error", error);
    return;
  }
  // A lone object is read keeping one nesting level for the list it is
  // stored in; anything else is read as it stands.
  std::size_t first = input.find_first_not_of(" \t\n\r");
  bool lone_object = first != std::string_view::npos && input[first] == '{';
  json::Arena coerce_arena;
  json::Scanner scanner(input);
  scanner.skip_whitespace();
  if (lone_object) scanner.reserve_nesting_levels(1);
  json::read_json_value(scanner, coerce_arena);
  scanner.expect_end();
  if (scanner.failed()) {
    fuzz::require(error == "Invalid JSON value: " + json::error_text(scanner.error()),
                  "coerce: text that does not read gives the reader's error", error);
    return;
  }
  json::Arena arena;
  auto read = json::parse_json_text(input, arena);
  fuzz::require(read.ok(), "coerce: what reads inside its list reads alone");
  json::JsonKind kind = read.value().kind();
  if (kind == json::JsonKind::boolean || kind == json::JsonKind::number ||
      kind == json::JsonKind::string) {
    fuzz::require(
        error == "Could not coerce value to file-list: " + json::diagnostic_form(read.value()),
        "coerce: a top-level scalar is refused with its diagnostic form", error);
    return;
  }
  fuzz::require(kind == json::JsonKind::array || kind == json::JsonKind::object,
                "coerce: null never fails", error);
  // The first element in order that cannot be coerced decides the message,
  // which is that element's alone.
  std::span<const json::JsonValue> elements =
      kind == json::JsonKind::array ? read.value().as_array()
                                    : std::span<const json::JsonValue>(&read.value(), 1);
  for (const json::JsonValue& element : elements) {
    if (element.is_string()) continue;
    if (!element.is_object()) {
      fuzz::require(error == "Could not coerce single file from: " + json::diagnostic_form(element),
                    "coerce: the first element of the wrong kind is named", error);
      return;
    }
    if (std::optional<std::string> refused = testing::file_object_error(element)) {
      fuzz::require(error == "Invalid file object: " + *refused,
                    "coerce: the first unreadable object gives the error its rules call for",
                    error + " | " + *refused);
      return;
    }
  }
  fuzz::property_failed("coerce: failed although every element coerces", error);
}

// A stored form is null or an array with one complete file object per input
// element, each with an integer index.
void check_stored_shape(std::string_view input, const json::JsonValue& stored) {
  json::Arena arena;
  auto read = json::parse_json_text(input, arena);
  fuzz::require(read.ok(), "coerce: a successful input reads");
  const json::JsonValue& value = read.value();
  if (value.is_null()) {
    fuzz::require(stored.is_null(), "coerce: null stays null");
    return;
  }
  fuzz::require(stored.is_array(), "coerce: the stored form of a list is an array");
  std::size_t expected = value.is_array() ? value.as_array().size() : 1;
  fuzz::require(stored.as_array().size() == expected, "coerce: one stored element per element");
  std::span<const json::JsonValue> elements =
      value.is_array() ? value.as_array() : std::span<const json::JsonValue>(&value, 1);
  for (std::size_t position = 0; position < expected; ++position) {
    const json::JsonValue& element = stored.as_array()[position];
    fuzz::require(element.is_object(), "coerce: every stored element is an object");
    json::JsonObject object = element.as_object();
    for (std::string_view key : named_keys) {
      fuzz::require(object.find(key) != nullptr, "coerce: every named key is written", key);
    }
    // The index is the element's position unless the object carried one.
    json::JsonNumber index = object.find("index")->as_number();
    fuzz::require(object.find("index")->is_number() && !index.is_double(),
                  "coerce: every stored element has an integer index");
    const json::JsonValue& source = elements[position];
    const json::JsonValue* given = source.is_object() ? source.as_object().find("index") : nullptr;
    if (given != nullptr && !given->is_null()) {
      fuzz::require(given->as_number().raw_bits() == index.raw_bits(),
                    "coerce: a given index is kept");
    } else {
      fuzz::require(index.is_unsigned() && index.as_unsigned() == position,
                    "coerce: a missing index is the position");
    }
    if (source.is_string()) {
      std::string_view path = source.as_string();
      std::size_t slash = path.rfind('/');
      std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
      fuzz::require(object.find("url")->is_string() && object.find("url")->as_string() == path &&
                        object.find("name")->as_string() == name &&
                        object.find("status")->is_string() &&
                        object.find("status")->as_string() == "uploaded" &&
                        object.size() == std::size(named_keys),
                    "coerce: a path string becomes url, name after the last slash, uploaded");
    }
  }
}

// The entry writes the strings it read without escapes as copies of the
// input: every file object of the input, read as the entry reads it, writes
// the same text with its strings copied and with them looked at byte by byte.
void check_verbatim_writing(std::string_view input) {
  json::Arena arena;
  json::Scanner scanner(input);
  auto check_object = [&] {
    filelist::FileListItem item;
    if (filelist::read_file_object(scanner, arena, item) || scanner.failed()) {
      return;
    }
    json::OutputBuffer verbatim;
    json::VerbatimSource source(verbatim, input);
    item.write_json(verbatim);
    json::OutputBuffer general;
    item.write_json(general);
    fuzz::require(verbatim.view() == general.view(),
                  "coerce: strings copied from the input write as the general writer does",
                  std::string(verbatim.view()) + " | " + std::string(general.view()));
  };
  scanner.skip_whitespace();
  if (scanner.at_end()) return;
  if (scanner.peek() == '{') return check_object();
  if (scanner.peek() != '[' || !scanner.begin_array()) return;
  do {
    if (!scanner.at_end() && scanner.peek() == '{') {
      check_object();
    } else {
      scanner.skip_value();
    }
  } while (!scanner.failed() && scanner.more_elements());
}

std::string render(std::string_view stored, const char* language) {
  RenderDisplayResult result =
      render_filelist_display(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size(),
                              reinterpret_cast<const std::uint8_t*>(language),
                              language == nullptr ? 0 : std::string_view(language).size());
  bool ok = fuzz::check_render_record(result);
  std::string text(ok ? fuzz::slot_text(result.display, result.display_len)
                      : fuzz::slot_text(result.error, result.error_len));
  vespatil_free_render_display_result(result);
  fuzz::require(ok, "every stored form renders without error", text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Coerced first = coerce(input);

  // The fast key match and the general key read agree: the same value with
  // a blank before every colon, so that no key is matched as a token,
  // coerces to the same record. So do a localized entry in its stored form,
  // taken in one step and written back as a copy of its text, and the same
  // entry read key by key and written from its texts.
  if (json::is_valid_utf8(input)) {
    check_verbatim_writing(input);
    json::Arena arena;
    if (auto read = json::parse_json_text(input, arena)) {
      std::string compact = fuzz::write_compact(read.value());
      Coerced matched = coerce(compact);
      Coerced general = coerce(fuzz::with_spaced_keys(compact));
      fuzz::require(
          matched.ok == general.ok && matched.text == general.text,
          "coerce: keys and stored-form entries taken in one step read as read in general",
          matched.text + " | " + general.text);
    }
  }

  if (!first.ok) {
    check_error(input, first.text);
    return 0;
  }

  json::Arena arena;
  auto stored = json::parse_json_text(first.text, arena);
  if (!stored)
    fuzz::property_failed("coerce: the stored form reads", json::error_text(stored.error()));
  check_stored_shape(input, stored.value());

  // Coercing a stored form rewrites it as the reader sees it: the same text,
  // except that a float in an extra field comes back as the reader's
  // procedure reads its text (which may be a neighbouring double).
  std::string rewritten = fuzz::write_compact(stored.value());
  fuzz::check_texts_agree_up_to_floats(first.text, rewritten);
  fuzz::check_rewrite_is_stable(rewritten, stored.value());
  Coerced second = coerce(first.text);
  fuzz::require(second.ok, "coerce: a stored form coerces", second.text);
  fuzz::require(second.text == rewritten,
                "coerce: coercing a stored form gives write(read(stored form))", second.text);

  // A single object is the list of that one object.
  if (stored.value().is_array() && input.find_first_not_of(" \t\r\n") != std::string_view::npos &&
      input[input.find_first_not_of(" \t\r\n")] == '{') {
    std::string wrapped = "[" + std::string(input) + "]";
    json::Arena wrapped_arena;
    if (json::parse_json_text(wrapped, wrapped_arena)) {
      Coerced as_list = coerce(wrapped);
      fuzz::require(as_list.ok && as_list.text == first.text,
                    "coerce: an object coerces like the list of that object");
    }
  }

  std::string without_language = render(first.text, nullptr);
  fuzz::require(render(first.text, "en") == without_language, "render: no language looks up en");
  render(first.text, "");
  render(first.text, "de");
  return 0;
}
