// What reading a text gives, as one comparable string: the compact text of the
// value, or the error text prefixed with "error: ".
#pragma once

#include <string>
#include <string_view>

#include "json/arena.h"
#include "json/error.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace vespatil::json::testing {

inline std::string compact(const JsonValue& value) {
  OutputBuffer out;
  write_json_compact(value, out);
  return std::string(out.view());
}

inline std::string read_outcome(std::string_view text) {
  Arena arena;
  Result<JsonValue> read = parse_json_text(text, arena);
  if (!read) return std::string("error: ") + error_text(read.error());
  return compact(read.value());
}

// The order the entries use: the UTF-8 check first, then the reader.
inline std::string checked_read_outcome(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return "utf-8: " + utf8_error_text(bytes);
  return read_outcome(bytes);
}

}  // namespace vespatil::json::testing
