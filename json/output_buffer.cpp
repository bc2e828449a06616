#include "json/output_buffer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "json/byte_copy.h"

namespace vespatil::json {

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      borrowed_(std::exchange(other.borrowed_, false)),
      storage_(other.storage_),
      verbatim_source_(std::exchange(other.verbatim_source_, {})) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    // Comes first, while data_, capacity_ and storage_ still describe the old block.
    release_own_storage();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    borrowed_ = std::exchange(other.borrowed_, false);
    storage_ = other.storage_;
    verbatim_source_ = std::exchange(other.verbatim_source_, {});
  }
  return *this;
}

void OutputBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (borrowed_ || data_ == nullptr) {
    // The text leaves the borrowed room (if any) for storage of the buffer's own.
    void* moved = storage_->allocate(capacity);
    if (moved == nullptr) throw_allocation_failure(capacity);
    copy_bytes(static_cast<char*>(moved), data_, size_);
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
    borrowed_ = false;
    return;
  }
  void* grown = storage_->resize(data_, capacity_, capacity);
  if (grown == nullptr) throw_allocation_failure(capacity);
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void OutputBuffer::grow(std::size_t extra) {
  if (extra > SIZE_MAX / 2 - size_) {
    throw_allocation_failure(extra > SIZE_MAX - size_ ? SIZE_MAX : size_ + extra);
  }
  // Doubling keeps repeated appends cheap: 120 of 128 bytes used and 20 more give max(128, 256,
  // 140) = 256.
  reserve(std::max({initial_capacity, capacity_ * 2, size_ + extra}));
}

HeapBytes OutputBuffer::release() noexcept {
  HeapBytes bytes{data_, size_, capacity_};
  // storage_ stays set, so a later append allocates a fresh block.
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return bytes;
}

}  // namespace vespatil::json
