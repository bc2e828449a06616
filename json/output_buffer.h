// A growable byte buffer on the C heap (malloc/realloc/free), so that the
// finished text can be handed over to a result record without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vespatil::json {

// Storage handed over by OutputBuffer::release: `data` came from malloc and
// holds `size` bytes of text in `capacity` bytes of storage.
struct HeapBytes {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

class OutputBuffer {
 public:
  static constexpr std::size_t initial_capacity = 128;

  OutputBuffer() = default;
  explicit OutputBuffer(std::size_t capacity) { reserve(capacity); }
  // Starts in `storage`, which the buffer does not own (room on the caller's
  // stack, say); the first growth past it moves the text to the heap.
  OutputBuffer(char* storage, std::size_t capacity) noexcept
      : data_(storage), capacity_(capacity), borrowed_(true) {}
  ~OutputBuffer();
  OutputBuffer(OutputBuffer&& other) noexcept;
  OutputBuffer& operator=(OutputBuffer&& other) noexcept;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Throws std::bad_alloc when the storage cannot grow.
  void reserve(std::size_t capacity);

  void push_back(char byte) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = byte;
  }
  void append(std::string_view bytes) {
    if (capacity_ - size_ < bytes.size()) grow(bytes.size());
    if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  // Room for `count` more bytes, written through the returned pointer and
  // then committed with `commit`.
  char* prepare(std::size_t count) {
    if (capacity_ - size_ < count) grow(count);
    return data_ + size_;
  }
  void commit(std::size_t count) noexcept { size_ += count; }

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept { return {data_, size_}; }
  void clear() noexcept { size_ = 0; }

  // Whether the text is in storage of the buffer's own (the C heap).
  bool owns_storage() const noexcept { return !borrowed_; }

  // Hands the storage to the caller, who must free() it; the buffer is empty
  // afterwards. Only for storage the buffer owns.
  HeapBytes release() noexcept;

 private:
  void grow(std::size_t extra);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool borrowed_ = false;  // data_ is storage given to the constructor
};

}  // namespace vespatil::json
