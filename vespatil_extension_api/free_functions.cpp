// The exported free functions. They read the record passed by value, release
// its buffers and never write to the caller's record.
#include <cstddef>
#include <cstdint>

#include "vespatil_extension_api/text_allocator.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace {

// Absent slots, present-empty slots and any slot of length 0 own nothing.
void release_slot(std::uint8_t* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  vespatil::text_release(data, size);
}

}  // namespace

extern "C" {

VESPATIL_EXPORT void vespatil_free_coerce_result(CoerceResult result) {
  release_slot(result.coerced, result.coerced_len);
  // A resolved text that shares the coerced buffer was released just now.
  if (result.resolved != result.coerced) release_slot(result.resolved, result.resolved_len);
  release_slot(result.error, result.error_len);
}

VESPATIL_EXPORT void vespatil_free_render_display_result(RenderDisplayResult result) {
  release_slot(result.display, result.display_len);
  release_slot(result.error, result.error_len);
}

VESPATIL_EXPORT void vespatil_free_mutation_result(MutationResult result) {
  release_slot(result.text, result.text_len);
}

VESPATIL_EXPORT void vespatil_free_resolve_markers_result(ResolveMarkersResult result) {
  release_slot(result.first, result.first_len);
  release_slot(result.second, result.second_len);
}

VESPATIL_EXPORT void vespatil_free_mutation_output(std::uint8_t* data, std::size_t len) {
  release_slot(data, len);
}

}  // extern "C"
