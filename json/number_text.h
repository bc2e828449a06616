// The decimal text of a JsonNumber: integers as digits, floats as the shortest
// round-trip digits in plain or exponent form.
#pragma once

#include <cstddef>
#include <string>

#include "json/value.h"

namespace vespatil::json {

// No number text is longer than this.
inline constexpr std::size_t max_number_text_length = 32;

// Writes the text to `out`, which has room for max_number_text_length bytes,
// and returns the end of what was written. Bytes of that room after the end
// may be changed.
char* write_number_text(JsonNumber number, char* out) noexcept;

std::string number_text(JsonNumber number);

}  // namespace vespatil::json
