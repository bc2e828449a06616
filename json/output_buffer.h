// A growable byte buffer whose storage comes from a Storage, so that the
// finished text can be handed over to whoever releases it through the same
// Storage, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/storage.h"

namespace vespatil::json {

// Storage handed over by OutputBuffer::release: `data` came from the
// buffer's Storage and holds `size` bytes of text in `capacity` bytes, the
// size to release it with.
struct HeapBytes {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

class OutputBuffer {
 public:
  static constexpr std::size_t initial_capacity = 128;

  // `storage` must outlive the buffer.
  explicit OutputBuffer(const Storage& storage = heap_storage()) noexcept : storage_(&storage) {}
  explicit OutputBuffer(std::size_t capacity, const Storage& storage = heap_storage())
      : storage_(&storage) {
    reserve(capacity);
  }
  // Starts in `room`, which the buffer does not own (room on the caller's
  // stack, say); the first growth past it moves the text into `storage`.
  OutputBuffer(char* room, std::size_t capacity, const Storage& storage = heap_storage()) noexcept
      : data_(room), capacity_(capacity), borrowed_(true), storage_(&storage) {}
  ~OutputBuffer() { release_own_storage(); }
  OutputBuffer(OutputBuffer&& other) noexcept;
  OutputBuffer& operator=(OutputBuffer&& other) noexcept;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Throws AllocationFailure when the storage cannot grow.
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
  // Drops what was written past the first `size` bytes.
  void truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }

  // The text that the strings being written were read from, or nothing. A
  // string that lies within it is one the scanner found without escapes or
  // control bytes (it gives views into its text for those alone), so the
  // writer copies it as it is; every other string is looked at byte by byte.
  void set_verbatim_source(std::string_view text) noexcept { verbatim_source_ = text; }
  std::string_view verbatim_source() const noexcept { return verbatim_source_; }
  bool lies_in_verbatim_source(std::string_view text) const noexcept {
    // As addresses: the views need not be parts of one object.
    auto from = reinterpret_cast<std::uintptr_t>(verbatim_source_.data());
    auto at = reinterpret_cast<std::uintptr_t>(text.data());
    return !verbatim_source_.empty() && at - from <= verbatim_source_.size() &&
           text.size() <= verbatim_source_.size() - (at - from);
  }

  // Whether the text is in storage of the buffer's own (from its Storage).
  bool owns_storage() const noexcept { return !borrowed_; }
  const Storage& storage() const noexcept { return *storage_; }

  // Hands the storage to the caller, who must give it back to the buffer's
  // Storage; the buffer is empty afterwards. Only for storage the buffer owns.
  HeapBytes release() noexcept;

 private:
  void grow(std::size_t extra);
  void release_own_storage() noexcept {
    if (!borrowed_ && data_ != nullptr) storage_->release(data_, capacity_);
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool borrowed_ = false;  // data_ is room given to the constructor
  const Storage* storage_;
  std::string_view verbatim_source_;
};

// Sets a buffer's verbatim source for as long as it lives.
class VerbatimSource {
 public:
  VerbatimSource(OutputBuffer& buffer, std::string_view text) noexcept
      : buffer_(buffer), before_(buffer.verbatim_source()) {
    buffer.set_verbatim_source(text);
  }
  ~VerbatimSource() { buffer_.set_verbatim_source(before_); }
  VerbatimSource(const VerbatimSource&) = delete;
  VerbatimSource& operator=(const VerbatimSource&) = delete;

 private:
  OutputBuffer& buffer_;
  std::string_view before_;
};

}  // namespace vespatil::json
