// The shape of a result record, which a host relies on, checked one way by
// the C++ tests, the fuzzers and the host harness: every text slot in one of
// its three states; a failure exactly when `error` is non-null, and then only
// a non-empty error; a success with its outputs present (the two coerce texts
// in separate buffers, equal) and no error.
//
// The C header is included by its installed name: the host harness builds
// against the package's copy, the other programs against the repository's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vespatil_extension_api.h"

namespace vespatil::testing {

enum class SlotState { absent, empty, present, malformed };

inline SlotState slot_state(const std::uint8_t* data, std::size_t size) noexcept {
  if (data == nullptr) return size == 0 ? SlotState::absent : SlotState::malformed;
  if (reinterpret_cast<std::uintptr_t>(data) == 1) {
    return size == 0 ? SlotState::empty : SlotState::malformed;
  }
  return size > 0 ? SlotState::present : SlotState::malformed;
}

// The text of a slot: nothing is read through an absent or empty one.
inline std::string_view slot_text(const std::uint8_t* data, std::size_t size) noexcept {
  if (size == 0) return {};
  return {reinterpret_cast<const char*>(data), size};
}

// The first rule of the shape that `result` breaks, or null.
inline const char* coerce_record_fault(const CoerceResult& result) noexcept {
  SlotState error = slot_state(result.error, result.error_len);
  SlotState coerced = slot_state(result.coerced, result.coerced_len);
  SlotState resolved = slot_state(result.resolved, result.resolved_len);
  if (error == SlotState::malformed || coerced == SlotState::malformed ||
      resolved == SlotState::malformed) {
    return "coerce: a slot is neither absent (null, 0), empty (address 1, 0) nor present";
  }
  if (result.error != nullptr) {
    if (error != SlotState::present) return "coerce failure: the error text is empty";
    if (coerced != SlotState::absent || resolved != SlotState::absent) {
      return "coerce failure: coerced and resolved are absent";
    }
    return nullptr;
  }
  // A stored form is never the empty text ("null" at the least).
  if (coerced != SlotState::present || resolved != SlotState::present) {
    return "coerce success: coerced and resolved are present, non-empty texts";
  }
  if (result.coerced == result.resolved) {
    return "coerce success: coerced and resolved are separate buffers";
  }
  if (slot_text(result.coerced, result.coerced_len) !=
      slot_text(result.resolved, result.resolved_len)) {
    return "coerce success: coerced equals resolved";
  }
  return nullptr;
}

inline const char* render_record_fault(const RenderDisplayResult& result) noexcept {
  SlotState error = slot_state(result.error, result.error_len);
  SlotState display = slot_state(result.display, result.display_len);
  if (error == SlotState::malformed || display == SlotState::malformed) {
    return "render: a slot is neither absent (null, 0), empty (address 1, 0) nor present";
  }
  if (result.error != nullptr) {
    if (error != SlotState::present) return "render failure: the error text is empty";
    if (display != SlotState::absent) return "render failure: display is absent";
    return nullptr;
  }
  if (display == SlotState::absent) {
    return "render success: display is present (the address 1 when empty)";
  }
  return nullptr;
}

}  // namespace vespatil::testing
