// The messages with which reading a file object fails, and the way they
// describe the value that was found, composed from the texts of
// file_list_messages.h. (A repeated key cannot fail a read: a JSON object
// holds each key once, and in text the last repeat counts.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace vespatil::filelist {

// "null", "boolean `true`", "integer `-3`", "floating point `1.5`",
// "string \"a\\\"b\"", "sequence" or "map".
std::string describe_found_value(const json::JsonValue& value);

// Each error has no position (line 0), so its text is the message alone.
json::JsonError invalid_type(const json::JsonValue& found, std::string_view expected);
json::JsonError invalid_value(const json::JsonValue& found, std::string_view expected);
json::JsonError invalid_length(std::size_t count, std::string_view expected);

}  // namespace vespatil::filelist
