/*
 * Move assignment and slot conversion for OwnedText; both null the source's fields as they take
 * them, so its destructor releases nothing.
 */
#include "vespatil_extension_api/owned_text.h"

#include <utility>

#include "vespatil_extension_api/text_allocator.h"

namespace vespatil {

OwnedText& OwnedText::operator=(OwnedText&& other) noexcept {
  // Without this check, a self-move would release the buffer and lose the text.
  if (this != &other) {
    if (data_ != nullptr) text_release(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

OwnedText::Slot OwnedText::into_slot() && noexcept {
  char* data = std::exchange(data_, nullptr);
  std::size_t size = std::exchange(size_, 0);
  std::size_t capacity = std::exchange(capacity_, 0);
  if (size == 0) {
    if (data != nullptr) text_release(data, capacity);
    return {empty_slot_address(), 0};
  }
  // The free functions pass the slot length as the buffer size, so 5 bytes held in 64 must shrink
  // to 5.
  if (capacity != size) {
    void* trimmed = text_resize(data, capacity, size);
    if (trimmed == nullptr) abort_on_allocation_failure(size);
    data = static_cast<char*>(trimmed);
  }
  return {reinterpret_cast<std::uint8_t*>(data), size};
}

}  // namespace vespatil
