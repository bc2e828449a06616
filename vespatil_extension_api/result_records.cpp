// Constructors of the result records: every text lands in a slot by the
// three-state slot rule.
#include <utility>

#include "vespatil_extension_api/owned_text.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

CoerceResult CoerceResult::success(vespatil::OwnedText stored, vespatil::OwnedText resolved) {
  auto stored_slot = std::move(stored).into_slot();
  auto resolved_slot = std::move(resolved).into_slot();
  return {stored_slot.data, stored_slot.size, resolved_slot.data, resolved_slot.size, nullptr, 0};
}

CoerceResult CoerceResult::failure(vespatil::OwnedText message) {
  auto slot = std::move(message).into_slot();
  return {nullptr, 0, nullptr, 0, slot.data, slot.size};
}

RenderDisplayResult RenderDisplayResult::success(vespatil::OwnedText display) {
  auto slot = std::move(display).into_slot();
  return {slot.data, slot.size, nullptr, 0};
}

RenderDisplayResult RenderDisplayResult::failure(vespatil::OwnedText message) {
  auto slot = std::move(message).into_slot();
  return {nullptr, 0, slot.data, slot.size};
}
