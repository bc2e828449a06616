// Coercion of an incoming file-list value into its stored form: an array of
// complete file objects, or null.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/arena.h"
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

// The body of coerce_filelist: `text` is the whole input, any bytes at all.
// When `bad_element` is given it receives the 0-based position of the
// element of a top-level array that the call failed on, and none for every
// other outcome (a lone object, a JSON error, success). The entries' records
// have no room for it.
CoerceResult coerce_filelist_text(std::string_view text,
                                  std::optional<std::size_t>* bad_element = nullptr);

}  // namespace vespatil::filelist
