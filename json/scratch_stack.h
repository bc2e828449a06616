// A stack of trivially copyable items whose first InlineCount items live
// inside the object, so small reads never touch the storage. It grows in a
// Storage and is reused for the whole of one read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "json/storage.h"

namespace vespatil::json {

template <class T, std::size_t InlineCount>
class ScratchStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // `storage` must outlive the stack.
  explicit ScratchStack(const Storage& storage = heap_storage()) noexcept : storage_(&storage) {}
  ~ScratchStack() {
    if (items_ != inline_items()) storage_->release(items_, capacity_ * sizeof(T));
  }
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;

  // Throws AllocationFailure when the stack cannot grow.
  void push_back(const T& item) {
    if (size_ == capacity_) grow();
    new (items_ + size_) T(item);
    ++size_;
  }

  // Adds one item for the caller to fill in place; writing the fields
  // directly avoids building the item elsewhere and copying it.
  T& push_slot() {
    if (size_ == capacity_) grow();
    return items_[size_++];
  }

  std::size_t size() const noexcept { return size_; }
  T* data() noexcept { return items_; }
  // Drops every item from `size` on.
  void truncate(std::size_t size) noexcept { size_ = size; }

 private:
  T* inline_items() noexcept { return reinterpret_cast<T*>(inline_storage_); }

  void grow() {
    std::size_t capacity = capacity_ * 4;
    if (capacity > SIZE_MAX / sizeof(T)) throw_allocation_failure(SIZE_MAX);
    std::size_t bytes = capacity * sizeof(T);
    void* items;
    if (items_ == inline_items()) {
      items = storage_->allocate(bytes);
      if (items != nullptr) std::memcpy(items, static_cast<void*>(items_), size_ * sizeof(T));
    } else {
      items = storage_->resize(items_, capacity_ * sizeof(T), bytes);
    }
    if (items == nullptr) throw_allocation_failure(bytes);
    items_ = static_cast<T*>(items);
    capacity_ = capacity;
  }

  const Storage* storage_;
  alignas(T) unsigned char inline_storage_[InlineCount * sizeof(T)];
  T* items_ = inline_items();
  std::size_t size_ = 0;
  std::size_t capacity_ = InlineCount;
};

}  // namespace vespatil::json
