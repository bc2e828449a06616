#include "json/arena.h"

#include <algorithm>
#include <new>
#include <utility>

namespace vespatil::json {

struct Arena::Block {
  Block* older;
  std::size_t size;  // usable bytes after the header

  char* begin() noexcept { return reinterpret_cast<char*>(this + 1); }
  char* end() noexcept { return begin() + size; }
};

static_assert(sizeof(Arena::Mark) == 2 * sizeof(void*));

Arena::Arena(const Storage& storage) noexcept
    : storage_(&storage), cursor_(inline_block_), limit_(inline_block_ + inline_capacity) {}

Arena::~Arena() {
  rewind({nullptr, inline_block_});
  if (spare_ != nullptr) release_block(spare_);
}

void Arena::release_block(Block* block) noexcept {
  storage_->release(block, sizeof(Block) + block->size);
}

void* Arena::allocate_slow(std::size_t bytes, std::size_t alignment) {
  if (bytes > max_bytes) throw_allocation_failure(bytes);
  // Blocks grow geometrically so a large read costs few allocations, and a
  // single oversized request gets a block of its own size.
  Block* block;
  if (spare_ != nullptr && spare_->size >= bytes + alignment) {
    block = std::exchange(spare_, nullptr);
    block->older = blocks_;
  } else {
    std::size_t size = std::max(next_block_size_, bytes + alignment);
    void* raw = storage_->allocate(sizeof(Block) + size);
    if (raw == nullptr) throw_allocation_failure(sizeof(Block) + size);
    block = new (raw) Block{blocks_, size};
    next_block_size_ = std::min<std::size_t>(next_block_size_ * 2, std::size_t{64} << 20);
  }
  blocks_ = block;
  heap_bytes_ += sizeof(Block) + block->size;
  cursor_ = block->begin();
  limit_ = block->end();
  return allocate(bytes, alignment);
}

void Arena::rewind(Mark mark) noexcept {
  while (blocks_ != nullptr && blocks_ != mark.block) {
    Block* older = blocks_->older;
    heap_bytes_ -= sizeof(Block) + blocks_->size;
    // Keep the first block given up (the oldest of those freed last) as the
    // spare: it is the one the next allocation past the mark would need.
    if (spare_ != nullptr) release_block(spare_);
    spare_ = blocks_;
    blocks_ = older;
  }
  cursor_ = mark.cursor;
  limit_ = blocks_ == nullptr ? inline_block_ + inline_capacity : blocks_->end();
}

}  // namespace vespatil::json
