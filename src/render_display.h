// Rendering of a stored file-list value as one line of display text.
#pragma once

#include <optional>
#include <string_view>

#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil::filelist {

// The body of render_filelist_display: `resolved` is the whole stored text,
// any bytes at all; `language` is already decided (none, or UTF-8 text).
RenderDisplayResult render_filelist_display_text(std::string_view resolved,
                                                 std::optional<std::string_view> language);

}  // namespace vespatil::filelist
