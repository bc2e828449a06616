#include "tests/src/entry_calls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "src/entries/entries.h"
#include "tests/support/record_shape.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil::filelist::testing {

namespace {

// A heap copy of exactly `text.size()` bytes, so a read past the end is
// caught by the sanitizers; none at all for an empty text.
std::unique_ptr<std::uint8_t[]> exact_copy(std::string_view text) {
  if (text.empty()) return nullptr;
  auto copy = std::make_unique<std::uint8_t[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size());
  return copy;
}

// The text of a slot; none for an absent one.
std::optional<std::string> text_of_slot(const std::uint8_t* data, std::size_t size) {
  // The pointer alone decides absence. A non-null slot of length 0 becomes a present, empty
  // string.
  if (data == nullptr) return std::nullopt;
  return std::string(vespatil::testing::slot_text(data, size));
}

}  // namespace

CoerceOutcome call_coerce(std::string_view input) {
  auto bytes = exact_copy(input);
  CoerceResult result = coerce_filelist(bytes.get(), input.size());
  if (const char* fault = vespatil::testing::coerce_record_fault(result)) ADD_FAILURE() << fault;
  CoerceOutcome outcome;
  outcome.coerced = text_of_slot(result.coerced, result.coerced_len);
  outcome.resolved = text_of_slot(result.resolved, result.resolved_len);
  outcome.error = text_of_slot(result.error, result.error_len);
  vespatil_free_coerce_result(result);
  return outcome;
}

RenderOutcome call_render(std::string_view resolved, std::optional<std::string_view> language) {
  auto resolved_bytes = exact_copy(resolved);
  std::unique_ptr<std::uint8_t[]> language_bytes;
  const std::uint8_t* language_pointer = nullptr;
  // An empty language is a real one: a non-null pointer that is never read.
  static const std::uint8_t never_read = 0;
  if (language) {
    language_bytes = exact_copy(*language);
    // The copy of an empty text is null, which the entry would take for no language at all, so the
    // address of the static byte is passed with length 0 instead.
    language_pointer = language->empty() ? &never_read : language_bytes.get();
  }
  RenderDisplayResult result = render_filelist_display(
      resolved_bytes.get(), resolved.size(), language_pointer, language ? language->size() : 0);
  if (const char* fault = vespatil::testing::render_record_fault(result)) ADD_FAILURE() << fault;
  RenderOutcome outcome;
  outcome.display = text_of_slot(result.display, result.display_len);
  outcome.error = text_of_slot(result.error, result.error_len);
  // The copied text is "" for a present, empty slot, which does not show what address the slot
  // held, so its state is noted separately while the record is intact.
  outcome.display_is_empty_slot =
      vespatil::testing::slot_state(result.display, result.display_len) ==
      vespatil::testing::SlotState::empty;
  vespatil_free_render_display_result(result);
  return outcome;
}

std::string complete_object(const std::map<std::string, std::string>& overrides) {
  // The map's ordering is what puts the keys in byte order, added ones included: "Name" comes out
  // before "accepted".
  std::map<std::string, std::string> members = {
      {"accepted", "false"}, {"alt_text", "null"},      {"attribution", "null"},
      {"content", "null"},   {"description", "null"},   {"file_id", "null"},
      {"index", "null"},     {"last_modified", "null"}, {"name", "\"\""},
      {"path", "null"},      {"renderer", "null"},      {"selected", "false"},
      {"size", "null"},      {"status", "null"},        {"title", "null"},
      {"type", "null"},      {"url", "null"},
  };
  for (const auto& [key, value] : overrides) members[key] = value;
  std::string text = "{";
  for (const auto& [key, value] : members) {
    // The text starts as "{", so a length above 1 means that a member is already there and needs a
    // comma after it.
    if (text.size() > 1) text += ',';
    text += '"' + key + "\":" + value;
  }
  return text + "}";
}

}  // namespace vespatil::filelist::testing
