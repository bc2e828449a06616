// Where the JSON pieces get their memory, and how running out of it travels.
//
// Arena blocks, scratch stacks and output buffers take their storage from a
// Storage that their owner hands them, so a caller decides which allocator
// stands behind a whole read or write (the entries hand over the one that
// result records are released with). A Storage says no by returning null;
// the piece that asked then throws AllocationFailure with the refused size,
// which the caller at the C boundary turns into a failure record.
#pragma once

#include <cstddef>
#include <new>

namespace vespatil::json {

struct Storage {
  // Each returns null when the storage cannot be had.
  void* (*allocate)(std::size_t size) noexcept;
  // Keeps the first min(old_size, new_size) bytes; on failure `data` stays
  // as it was.
  void* (*resize)(void* data, std::size_t old_size, std::size_t new_size) noexcept;
  void (*release)(void* data, std::size_t size) noexcept;
};

// The C heap: the one wrapper of malloc, also behind the modules' text
// allocator (src/entries/heap_text_allocator.cpp). A refusal is null.
void* heap_allocate(std::size_t size) noexcept;
void* heap_resize(void* data, std::size_t old_size, std::size_t new_size) noexcept;
void heap_release(void* data, std::size_t size) noexcept;
// The same as a Storage.
const Storage& heap_storage() noexcept;

// Thrown when storage of `bytes` bytes was refused.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::size_t bytes) noexcept : bytes_(bytes) {}
  std::size_t bytes() const noexcept { return bytes_; }
  const char* what() const noexcept override { return "memory allocation failed"; }

 private:
  std::size_t bytes_;
};

[[noreturn]] void throw_allocation_failure(std::size_t bytes);

}  // namespace vespatil::json
