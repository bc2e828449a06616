// Calls the two C entry points as a host does: through their C signatures,
// with input in buffers of exactly its length, copying the result texts out
// and giving every record back to its free function.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vespatil::filelist::testing {

struct CoerceOutcome {
  std::optional<std::string> coerced;
  std::optional<std::string> resolved;
  std::optional<std::string> error;
};

struct RenderOutcome {
  std::optional<std::string> display;
  std::optional<std::string> error;
  // The display slot held the present-empty address (1) with length 0.
  bool display_is_empty_slot = false;
};

// The complete file object that the writer gives: every named key, null (or
// false, or the empty name) unless overridden, and any extra keys given, all
// in byte order. Values are JSON texts.
std::string complete_object(const std::map<std::string, std::string>& overrides = {});

// Each also checks the record's shape (tests/support/record_shape.h) and
// reports a violation as a test failure.
CoerceOutcome call_coerce(std::string_view input);

// A language of std::nullopt is passed as a null pointer.
RenderOutcome call_render(std::string_view resolved, std::optional<std::string_view> language);

}  // namespace vespatil::filelist::testing
