// A stack of trivially copyable items whose first InlineCount items live
// inside the object, so small reads never touch the heap. It grows on the C
// heap and is reused for the whole of one read.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace vespatil::json {

template <class T, std::size_t InlineCount>
class ScratchStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  ScratchStack() noexcept = default;
  ~ScratchStack() {
    if (items_ != inline_items()) std::free(items_);
  }
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;

  // Throws std::bad_alloc when the stack cannot grow.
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
    if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    auto* items = static_cast<T*>(std::malloc(capacity * sizeof(T)));
    if (items == nullptr) throw std::bad_alloc();
    std::memcpy(static_cast<void*>(items), items_, size_ * sizeof(T));
    if (items_ != inline_items()) std::free(items_);
    items_ = items;
    capacity_ = capacity;
  }

  alignas(T) unsigned char inline_storage_[InlineCount * sizeof(T)];
  T* items_ = inline_items();
  std::size_t size_ = 0;
  std::size_t capacity_ = InlineCount;
};

}  // namespace vespatil::json
