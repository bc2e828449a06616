#include "tests/src/entry_calls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "src/entries.h"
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

std::optional<std::string> read_slot(const std::uint8_t* data, std::size_t size, const char* name) {
  if (data == nullptr) {
    EXPECT_EQ(size, 0u) << name << ": absent slot with a length";
    return std::nullopt;
  }
  if (size == 0) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data), 1u)
        << name << ": an empty slot must hold the address value 1";
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

CoerceOutcome call_coerce(std::string_view input) {
  auto bytes = exact_copy(input);
  CoerceResult result = coerce_filelist(bytes.get(), input.size());
  CoerceOutcome outcome;
  outcome.coerced = read_slot(result.coerced, result.coerced_len, "coerced");
  outcome.resolved = read_slot(result.resolved, result.resolved_len, "resolved");
  outcome.error = read_slot(result.error, result.error_len, "error");
  if (outcome.error) {
    EXPECT_FALSE(outcome.coerced) << "a failure carries no coerced text";
    EXPECT_FALSE(outcome.resolved) << "a failure carries no resolved text";
  } else {
    EXPECT_TRUE(outcome.coerced && outcome.resolved) << "a success carries both texts";
    if (outcome.coerced) {
      EXPECT_FALSE(outcome.coerced->empty()) << "the stored form is never empty";
    }
    // Each slot owns its own buffer.
    if (result.coerced_len > 0) {
      EXPECT_NE(result.coerced, result.resolved);
    }
  }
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
    language_pointer = language->empty() ? &never_read : language_bytes.get();
  }
  RenderDisplayResult result = render_filelist_display(
      resolved_bytes.get(), resolved.size(), language_pointer, language ? language->size() : 0);
  RenderOutcome outcome;
  outcome.display = read_slot(result.display, result.display_len, "display");
  outcome.error = read_slot(result.error, result.error_len, "error");
  outcome.display_is_empty_slot =
      result.display_len == 0 && reinterpret_cast<std::uintptr_t>(result.display) == 1;
  EXPECT_NE(outcome.display.has_value(), outcome.error.has_value())
      << "exactly one of display and error is present";
  vespatil_free_render_display_result(result);
  return outcome;
}

std::string complete_object(const std::map<std::string, std::string>& overrides) {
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
    if (text.size() > 1) text += ',';
    text += '"' + key + "\":" + value;
  }
  return text + "}";
}

}  // namespace vespatil::filelist::testing
