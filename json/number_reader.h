// Reads one JSON number: integers that fit stay integers, everything else is
// scaled to a double by powers of ten.
#pragma once

#include "json/value.h"

namespace vespatil::json {

struct NumberRead {
  JsonNumber number;
  const char* end = nullptr;  // on success: one past the number's last byte
  // On failure: a reader message, and the position it names (one past the
  // offending byte, or the end of the text).
  const char* error_message = nullptr;
  const char* error_position = nullptr;
};

// `first` points at a minus or a digit, before `text_end`.
NumberRead read_number(const char* first, const char* text_end) noexcept;

}  // namespace vespatil::json
