// Coercion of an incoming file-list value into its stored form: an array of
// complete file objects, or null.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/value.h"
#include "src/entries/refusal.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil::filelist {

// The coerced and the resolved form of one element; they are always equal.
struct CoercedElement {
  json::JsonValue coerced;
  json::JsonValue resolved;
};

// One element of an incoming list at `position` (0 for a lone object): a file
// object is read and gets `position` as its index when it has none; a string
// becomes a new uploaded file with the string as its url. Sets `coerced`, or
// refuses with the complete error text of the call (and no element position:
// the caller knows it). The result lives in `arena` and views `value`.
std::optional<Refusal> coerce_single_file(const json::JsonValue& value, std::size_t position,
                                          json::Arena& arena, CoercedElement& coerced);

// Appends the stored form of `text` (the whole input, any bytes at all) to
// `out`, or refuses it, in which case `out` may hold part of a stored form,
// which the caller discards. A refusal names the element when the call failed
// on an element of a top-level array, and none for a lone object or a JSON
// error.
std::optional<Refusal> write_stored_form(std::string_view text, json::OutputBuffer& out);

// The body of coerce_filelist, as a record.
CoerceResult coerce_filelist_text(std::string_view text);

}  // namespace vespatil::filelist
