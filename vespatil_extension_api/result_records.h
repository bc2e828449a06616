// The library's constructors of the result records, kept out of the header
// that hosts include. Each takes ownership of its texts and puts every text
// in a slot by the three-state slot rule, trimmed to exactly its length.
#pragma once

#include "vespatil_extension_api/owned_text.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil {

CoerceResult coerce_success(OwnedText stored, OwnedText resolved);
CoerceResult coerce_error(OwnedText message);

RenderDisplayResult render_display_success(OwnedText display);
RenderDisplayResult render_display_error(OwnedText message);

}  // namespace vespatil
