// The two entry points that the registration record hands to the host. They
// have C linkage and the C calling convention but are not exported: the host
// reaches them only through the record's slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vespatil_extension_api/vespatil_extension_api.h"

extern "C" {

// Coerces a file-list value given as UTF-8 JSON text into its stored form.
CoerceResult coerce_filelist(const std::uint8_t* value, std::size_t value_len);

// Renders a stored file-list value as one line of display text in a language;
// a null `language`, or bytes that are not UTF-8, mean no language.
RenderDisplayResult render_filelist_display(const std::uint8_t* resolved, std::size_t resolved_len,
                                            const std::uint8_t* language, std::size_t language_len);

}  // extern "C"

static_assert(std::is_same_v<decltype(&coerce_filelist), VespatilCoerceFn>);
static_assert(std::is_same_v<decltype(&render_filelist_display), VespatilRenderDisplayFn>);
