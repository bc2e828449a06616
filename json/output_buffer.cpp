#include "json/output_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace vespatil::json {

OutputBuffer::~OutputBuffer() {
  if (!borrowed_) std::free(data_);
}

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      borrowed_(std::exchange(other.borrowed_, false)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    if (!borrowed_) std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    borrowed_ = std::exchange(other.borrowed_, false);
  }
  return *this;
}

void OutputBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (borrowed_) {
    // The text leaves the borrowed storage for storage of the buffer's own.
    void* moved = std::malloc(capacity);
    if (moved == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(moved, data_, size_);
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
    borrowed_ = false;
    return;
  }
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void OutputBuffer::grow(std::size_t extra) {
  if (extra > SIZE_MAX / 2 - size_) throw std::bad_alloc();
  reserve(std::max({initial_capacity, capacity_ * 2, size_ + extra}));
}

HeapBytes OutputBuffer::release() noexcept {
  HeapBytes bytes{data_, size_, capacity_};
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return bytes;
}

}  // namespace vespatil::json
