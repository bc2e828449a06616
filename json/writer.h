// The compact writer: no whitespace, object keys in byte order.
#pragma once

#include <string_view>

#include "json/output_buffer.h"
#include "json/value.h"

namespace vespatil::json {

// Appends the compact JSON text of `value` to `out`, however deep it nests.
// Never fails (apart from std::bad_alloc when memory runs out).
void write_json_compact(const JsonValue& value, OutputBuffer& out);

// Appends `text` as a JSON string, escaped as write_json_compact escapes it.
void write_json_string(std::string_view text, OutputBuffer& out);

// Appends `text`, already written JSON, as it is: by blocks when it is a
// part of the buffer's verbatim source.
void write_written_text(std::string_view text, OutputBuffer& out);

}  // namespace vespatil::json
