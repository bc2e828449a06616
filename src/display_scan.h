// The quick way to a display text: one pass over a stored form that reads
// the few members the text needs and only checks the others, building no
// values.
#pragma once

#include <optional>
#include <string_view>

#include "json/output_buffer.h"

namespace vespatil::filelist {

// Appends the display text of `resolved` (valid UTF-8) to the empty `out`
// and returns true when the text is a file list, a single file object or
// null that the scan reads through without meeting anything unusual: every
// object's keys strictly ascending and unescaped, every element a readable
// file object or a value that is skipped, no surrogate escape, no deep
// nesting. Otherwise returns false with `out` empty; the full read then
// decides, errors included. Whenever it returns true, the text is the one
// the full read gives.
bool scan_display_text(std::string_view resolved, std::optional<std::string_view> language,
                       json::OutputBuffer& out);

}  // namespace vespatil::filelist
