// Rendering of a stored file-list value as one line of display text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/output_buffer.h"
#include "src/entries/refusal.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil::filelist {

// Appends the display text of `resolved` (the whole stored text, any bytes at
// all) in `language` (already decided: none, or UTF-8 text) to `out`, or
// refuses it (never naming an element: elements of a list are left out, not
// refused), in which case `out` may hold part of a display text, which the
// caller discards.
std::optional<Refusal> write_display_text(std::string_view resolved,
                                          std::optional<std::string_view> language,
                                          json::OutputBuffer& out);

// The body of render_filelist_display, as a record.
RenderDisplayResult render_filelist_display_text(std::string_view resolved,
                                                 std::optional<std::string_view> language);

// The language that render_filelist_display's arguments name: none for a
// null pointer or bytes that are not UTF-8.
std::optional<std::string_view> requested_language(const std::uint8_t* language,
                                                   std::size_t language_len) noexcept;

}  // namespace vespatil::filelist
