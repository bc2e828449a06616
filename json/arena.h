// Bump allocator that owns every node and decoded string of one read or one
// conversion. Nothing allocated from it is freed individually: the arena drops
// all of it at once, so values need no destructors and teardown never recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "json/storage.h"

namespace vespatil::json {

class Arena {
 public:
  // The first block lives inside the arena itself, so a small value is read
  // and written without touching the storage.
  static constexpr std::size_t inline_capacity = 4096;

  // Every further block comes from `storage`, which must outlive the arena.
  explicit Arena(const Storage& storage = heap_storage()) noexcept;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Throws AllocationFailure when the storage refuses a block.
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
    if (count > max_bytes / sizeof(T)) {
      throw_allocation_failure(count > SIZE_MAX / sizeof(T) ? SIZE_MAX : count * sizeof(T));
    }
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

  // Makes the most recent allocation, `last`, whose first `bytes_in_use`
  // bytes hold data, `bytes` long: in place when its block has the room,
  // otherwise as a new allocation with the data copied to it. Throws as
  // allocate does.
  char* grow_last_allocation(char* last, std::size_t bytes_in_use, std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - last) >= bytes) {
      cursor_ = last + bytes;
      return last;
    }
    char* moved = allocate_array<char>(bytes);
    std::memcpy(moved, last, bytes_in_use);
    return moved;
  }

  // A position that `rewind` returns to, releasing everything allocated since.
  struct Mark {
    void* block;
    char* cursor;
  };
  Mark mark() const noexcept { return {blocks_, cursor_}; }
  void rewind(Mark mark) noexcept;

  // Bytes of blocks from the storage in use, not counting a spare kept after
  // a rewind.
  std::size_t heap_bytes() const noexcept { return heap_bytes_; }

  // Where the blocks come from: a reader gives its scratch stacks the same.
  const Storage& storage() const noexcept { return *storage_; }

 private:
  static constexpr std::size_t max_bytes = static_cast<std::size_t>(1) << 60;
  struct Block;

  void* allocate_slow(std::size_t bytes, std::size_t alignment);
  void release_block(Block* block) noexcept;

  const Storage* storage_;
  char* cursor_;
  char* limit_;
  Block* blocks_ = nullptr;  // blocks from the storage, newest first
  // The newest block that a rewind gave up, kept for the next allocation: a
  // loop that allocates and rewinds per element would otherwise get and give
  // back a block on every turn.
  Block* spare_ = nullptr;
  std::size_t next_block_size_ = inline_capacity * 4;
  std::size_t heap_bytes_ = 0;
  alignas(16) char inline_block_[inline_capacity];
};

}  // namespace vespatil::json
