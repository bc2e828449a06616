// Reads JSON text into JsonValues.
#pragma once

#include <string_view>

#include "json/arena.h"
#include "json/result.h"
#include "json/scanner.h"
#include "json/value.h"

namespace vespatil::json {

// `text` must already be valid UTF-8. The whole text must be one value,
// optionally surrounded by whitespace. Strings without escapes are views into
// `text`; nodes and decoded strings go into `arena`. So the value lives as
// long as both. Every error carries a position (line 1 or more), and nothing
// of a failed read stays in the arena.
Result<JsonValue> parse_json_text(std::string_view text, Arena& arena);

// Reads the one value at the scanner's cursor (after any whitespace before
// it), leaving the cursor just past it; on failure the scanner holds the
// error and the value is null. Objects come out in key order with the last
// of each repeated key kept. Does not recurse, however deep the value nests.
JsonValue read_json_value(Scanner& scanner, Arena& arena);

}  // namespace vespatil::json
