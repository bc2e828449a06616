#include "vespatil_extension_api/owned_text.h"

#include <cstring>
#include <utility>

#include "vespatil_extension_api/text_allocator.h"

namespace vespatil {

OwnedText::~OwnedText() {
  if (data_ != nullptr) text_release(data_, capacity_);
}

OwnedText::OwnedText(OwnedText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

OwnedText& OwnedText::operator=(OwnedText&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) text_release(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

std::optional<OwnedText> OwnedText::copy_of(std::string_view text) noexcept {
  if (text.empty()) return OwnedText();
  auto* data = static_cast<char*>(text_allocate(text.size()));
  if (data == nullptr) return std::nullopt;
  std::memcpy(data, text.data(), text.size());
  return adopt(data, text.size(), text.size());
}

OwnedText OwnedText::adopt(char* data, std::size_t size, std::size_t capacity) noexcept {
  OwnedText text;
  text.data_ = data;
  text.size_ = size;
  text.capacity_ = capacity;
  return text;
}

OwnedText::Slot OwnedText::into_slot() && noexcept {
  char* data = std::exchange(data_, nullptr);
  std::size_t size = std::exchange(size_, 0);
  std::size_t capacity = std::exchange(capacity_, 0);
  if (size == 0) {
    if (data != nullptr) text_release(data, capacity);
    return {empty_slot_address(), 0};
  }
  if (capacity != size) {
    void* trimmed = text_resize(data, capacity, size);
    if (trimmed == nullptr) abort_on_allocation_failure(size);
    data = static_cast<char*>(trimmed);
  }
  return {reinterpret_cast<std::uint8_t*>(data), size};
}

}  // namespace vespatil
