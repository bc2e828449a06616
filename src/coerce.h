// Coercion of an incoming file-list value into its stored form: an array of
// complete file objects, or null.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/result.h"
#include "json/value.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil::filelist {

// The coerced and the resolved form of one element; they are always equal.
struct CoercedElement {
  json::JsonValue coerced;
  json::JsonValue resolved;
};

// One element of an incoming list at `position` (0 for a lone object): a file
// object is read and gets `position` as its index when it has none; a string
// becomes a new uploaded file with the string as its url. On failure the
// error's message is the complete error text of the call. The result lives in
// `arena` and views `value`.
json::Result<CoercedElement> coerce_single_file(const json::JsonValue& value, std::size_t position,
                                                json::Arena& arena);

// Appends the stored form of `text` (the whole input, any bytes at all) to
// `out`, or gives the complete error text of the call, in which case `out`
// may hold part of a stored form, which the caller discards. When
// `bad_element` is given it receives the 0-based position of the element of
// a top-level array that the call failed on, and none for every other
// outcome (a lone object, a JSON error, success).
std::optional<std::string> write_stored_form(std::string_view text, json::OutputBuffer& out,
                                             std::optional<std::size_t>* bad_element);

// The body of coerce_filelist, as a record; `bad_element` as above (the
// entries' records have no room for it).
CoerceResult coerce_filelist_text(std::string_view text,
                                  std::optional<std::size_t>* bad_element = nullptr);

}  // namespace vespatil::filelist
