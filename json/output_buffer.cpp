#include "json/output_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace vespatil::json {

OutputBuffer::~OutputBuffer() { std::free(data_); }

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void OutputBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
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
