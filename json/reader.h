// Reads one whole JSON text into a JsonValue.
#pragma once

#include <string_view>

#include "json/arena.h"
#include "json/result.h"
#include "json/value.h"

namespace vespatil::json {

// At most this many arrays and objects nest inside one another; the next
// opening bracket fails with "recursion limit exceeded".
inline constexpr unsigned max_nesting_depth = 127;

// `text` must already be valid UTF-8. The whole text must be one value,
// optionally surrounded by whitespace. Strings without escapes are views into
// `text`; nodes and decoded strings go into `arena`. So the value lives as
// long as both. Every error carries a position (line 1 or more).
Result<JsonValue> parse_json_text(std::string_view text, Arena& arena);

// The same, except that an object which is the whole text or an element of a
// top-level array keeps its members in text order, repeated keys included:
// JsonObject's order does not hold for such an object, and only a caller that
// puts its members in order itself may read it (coerce does, per file object,
// saving the sort of members it looks up by key anyway). The text is read as
// if it stood inside `enclosing_levels` arrays, which take their share of the
// nesting budget: so a value that the caller will wrap still reads back.
Result<JsonValue> parse_json_text_items_in_text_order(std::string_view text, Arena& arena,
                                                      unsigned enclosing_levels = 0);

}  // namespace vespatil::json
