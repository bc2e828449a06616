// Bump allocator that owns every node and decoded string of one read or one
// conversion. Nothing allocated from it is freed individually: the arena drops
// all of it at once, so values need no destructors and teardown never recurses.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace vespatil::json {

class Arena {
 public:
  // The first block lives inside the arena itself, so a small value is read
  // and written without touching the heap.
  static constexpr std::size_t inline_capacity = 4096;

  Arena() noexcept;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Throws std::bad_alloc when the system has no memory left.
  void* allocate(std::size_t bytes, std::size_t alignment) {
    std::size_t misalignment = reinterpret_cast<std::size_t>(cursor_) & (alignment - 1);
    std::size_t padding = misalignment == 0 ? 0 : alignment - misalignment;
    if (static_cast<std::size_t>(limit_ - cursor_) < padding + bytes) {
      return allocate_slow(bytes, alignment);
    }
    char* result = cursor_ + padding;
    cursor_ = result + bytes;
    return result;
  }

  // Uninitialised storage for `count` objects; only trivially destructible
  // types, since the arena never runs destructors.
  template <class T>
  T* allocate_array(std::size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (count > max_bytes / sizeof(T)) throw_too_large();
    return static_cast<T*>(allocate(count * sizeof(T), alignof(T)));
  }

  std::string_view copy_text(std::string_view text) {
    if (text.empty()) return {};
    char* copy = allocate_array<char>(text.size());
    std::memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
  }

  // Gives back the tail of the most recent allocation, for callers that
  // reserved a worst case and used less. `end_of_use` must lie inside it.
  void shrink_last_allocation(char* end_of_use) noexcept { cursor_ = end_of_use; }

  // A position that `rewind` returns to, releasing everything allocated since.
  struct Mark {
    void* block;
    char* cursor;
  };
  Mark mark() const noexcept { return {blocks_, cursor_}; }
  void rewind(Mark mark) noexcept;

  // Bytes of heap blocks in use, not counting a spare kept after a rewind.
  std::size_t heap_bytes() const noexcept { return heap_bytes_; }

 private:
  static constexpr std::size_t max_bytes = static_cast<std::size_t>(1) << 60;
  struct Block;

  void* allocate_slow(std::size_t bytes, std::size_t alignment);
  [[noreturn]] static void throw_too_large();

  char* cursor_;
  char* limit_;
  Block* blocks_ = nullptr;  // heap blocks, newest first
  // The newest block that a rewind gave up, kept for the next allocation: a
  // loop that allocates and rewinds per element would otherwise get and free
  // a heap block on every turn.
  Block* spare_ = nullptr;
  std::size_t next_block_size_ = inline_capacity * 4;
  std::size_t heap_bytes_ = 0;
  alignas(16) char inline_block_[inline_capacity];
};

}  // namespace vespatil::json
