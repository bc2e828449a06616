/*
 * Turns owned texts into slots and returns them in records by value. Success records keep the
 * error pointer null and failure records keep the other slots null, which is how a host tells them
 * apart.
 */
#include "vespatil_extension_api/result_records.h"

#include <utility>

namespace vespatil {

CoerceResult coerce_success(OwnedText stored, OwnedText resolved) {
  auto stored_slot = std::move(stored).into_slot();
  auto resolved_slot = std::move(resolved).into_slot();
  return {stored_slot.data, stored_slot.size, resolved_slot.data, resolved_slot.size, nullptr, 0};
}

CoerceResult coerce_error(OwnedText message) {
  // An empty message still gives a non-null pointer, so the record remains a failure.
  auto slot = std::move(message).into_slot();
  return {nullptr, 0, nullptr, 0, slot.data, slot.size};
}

RenderDisplayResult render_display_success(OwnedText display) {
  auto slot = std::move(display).into_slot();
  return {slot.data, slot.size, nullptr, 0};
}

RenderDisplayResult render_display_error(OwnedText message) {
  auto slot = std::move(message).into_slot();
  return {nullptr, 0, slot.data, slot.size};
}

}  // namespace vespatil
