#include "json/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vespatil::json {
namespace {

TEST(Arena, SmallAllocationsStayInline) {
  Arena arena;
  for (int i = 0; i < 100; ++i) arena.allocate(16, 8);
  EXPECT_EQ(arena.heap_bytes(), 0u);
}

TEST(Arena, AllocationsAreAlignedAndDisjoint) {
  Arena arena;
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (std::size_t size : {1u, 3u, 16u, 5000u, 7u, 100000u, 2u}) {
    auto* block = static_cast<unsigned char*>(arena.allocate(size, 16));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    std::memset(block, static_cast<int>(blocks.size() + 1), size);
    blocks.emplace_back(block, size);
  }
  // Each block still holds its own fill byte: none overlaps a later one.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto [block, size] = blocks[i];
    for (std::size_t j = 0; j < size; ++j) ASSERT_EQ(block[j], i + 1);
  }
  EXPECT_GT(arena.heap_bytes(), 100000u);
}

TEST(Arena, RewindReleasesLaterBlocks) {
  Arena arena;
  arena.allocate(100, 8);
  Arena::Mark mark = arena.mark();
  std::size_t before = arena.heap_bytes();
  arena.allocate(1 << 20, 8);
  EXPECT_GT(arena.heap_bytes(), before);
  arena.rewind(mark);
  EXPECT_EQ(arena.heap_bytes(), before);
  // The inline block is usable again from the mark on.
  EXPECT_EQ(arena.mark().cursor, mark.cursor);
}

TEST(Arena, RewindKeepsABlockForTheNextTurn) {
  // Allocating past the inline block and rewinding, element after element,
  // reuses one heap block instead of getting a new one every time.
  Arena arena;
  Arena::Mark mark = arena.mark();
  void* first = arena.allocate(64 * 1024, 8);
  arena.rewind(mark);
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(arena.allocate(64 * 1024, 8), first);
    arena.rewind(mark);
  }
  // A request larger than the spare gets a block of its own.
  EXPECT_NE(arena.allocate(1 << 22, 8), first);
}

// The last allocation grows in place while its block has the room, and
// moves with its data once it has not; the next allocation comes after it.
TEST(Arena, TheLastAllocationGrowsInPlaceThenMovesWithItsData) {
  Arena arena;
  char* buffer = arena.allocate_array<char>(10);
  std::memcpy(buffer, "0123456789", 10);
  char* grown = arena.grow_last_allocation(buffer, 10, 1000);
  EXPECT_EQ(grown, buffer);
  EXPECT_EQ(std::string_view(grown, 10), "0123456789");
  auto* after = static_cast<char*>(arena.allocate(1, 1));
  EXPECT_GE(after, grown + 1000);
  char* last = arena.allocate_array<char>(4);
  std::memcpy(last, "abcd", 4);
  char* moved = arena.grow_last_allocation(last, 3, Arena::inline_capacity * 2);
  EXPECT_NE(moved, last);
  EXPECT_EQ(std::string_view(moved, 3), "abc");
  moved[Arena::inline_capacity * 2 - 1] = 'z';  // the whole room is there
  EXPECT_EQ(std::string_view(grown, 10), "0123456789");
}

TEST(Arena, CopyTextOwnsACopy) {
  Arena arena;
  std::string source = "abc";
  std::string_view copy = arena.copy_text(source);
  source[0] = 'x';
  EXPECT_EQ(copy, "abc");
  EXPECT_TRUE(arena.copy_text("").empty());
}

TEST(Arena, HugeCountIsRefusedNotWrapped) {
  Arena arena;
  EXPECT_THROW(arena.allocate_array<std::uint64_t>(SIZE_MAX / 4), std::bad_alloc);
}

}  // namespace
}  // namespace vespatil::json
