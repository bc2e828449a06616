// The C heap storage: large blocks are mappings of their own that grow and
// shrink by remapping, small ones come from malloc; a block keeps its bytes
// through every resize, whichever kinds it moves between.
#include "json/storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json/output_buffer.h"

namespace vespatil::json {
namespace {

// A byte that depends on its place, so that a moved or cut block shows.
char pattern(std::size_t at) {
  return static_cast<char>((at * 131 + at / 4096) & 0xFF);
}

void fill(char* data, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to; ++at) data[at] = pattern(at);
}

// Every byte of the first `size` that a page or a cut would show: the first
// and last bytes of every 4 KiB.
bool holds_pattern(const char* data, std::size_t size) {
  for (std::size_t at = 0; at < size; at += 4096) {
    if (data[at] != pattern(at)) return false;
    std::size_t last = std::min(size, at + 4096) - 1;
    if (data[last] != pattern(last)) return false;
  }
  return true;
}

TEST(HeapStorage, ResizesKeepTheBytesAcrossEveryKindOfBlock) {
  constexpr std::size_t kilobyte = 1024;
  // From small to 64 MiB and back, by doubling and halving, and by jumps
  // across the whole range in one step.
  std::vector<std::size_t> sizes;
  for (std::size_t size = kilobyte; size <= 64 * kilobyte * kilobyte; size *= 2) {
    sizes.push_back(size);
  }
  for (std::size_t i = sizes.size(); i-- > 0;) sizes.push_back(sizes[i] - 1);
  sizes.push_back(48 * kilobyte * kilobyte + 3);
  sizes.push_back(100);
  sizes.push_back(3 * kilobyte * kilobyte);
  const Storage& storage = heap_storage();
  std::size_t size = sizes.front();
  auto* data = static_cast<char*>(storage.allocate(size));
  ASSERT_NE(data, nullptr);
  fill(data, 0, size);
  for (std::size_t next : sizes) {
    data = static_cast<char*>(storage.resize(data, size, next));
    ASSERT_NE(data, nullptr) << size << " -> " << next;
    ASSERT_TRUE(holds_pattern(data, std::min(size, next))) << size << " -> " << next;
    if (next > size) fill(data, size, next);
    size = next;
  }
  storage.release(data, size);
}

TEST(HeapStorage, RefusesWhatNoMachineCanGive) {
  const Storage& storage = heap_storage();
  constexpr std::size_t impossible = SIZE_MAX - 4096;
  EXPECT_EQ(storage.allocate(impossible), nullptr);
  EXPECT_EQ(storage.allocate(SIZE_MAX), nullptr);
  for (std::size_t size : {std::size_t{64}, std::size_t{8} << 20}) {
    auto* data = static_cast<char*>(storage.allocate(size));
    ASSERT_NE(data, nullptr);
    fill(data, 0, size);
    EXPECT_EQ(storage.resize(data, size, impossible), nullptr);
    EXPECT_TRUE(holds_pattern(data, size));
    storage.release(data, size);
  }
}

// An output buffer grows into large storage and hands it over with its
// capacity, which releases it.
TEST(HeapStorage, AnOutputBufferGrowsThroughLargeStorage) {
  OutputBuffer out;
  std::string piece(1000, 'x');
  for (std::size_t at = 0; at < piece.size(); ++at) piece[at] = pattern(at);
  for (int i = 0; i < 20000; ++i) out.append(piece);
  ASSERT_EQ(out.size(), 20000 * piece.size());
  for (std::size_t at = 0; at < out.size(); at += 4999) {
    ASSERT_EQ(out.data()[at], pattern(at % piece.size())) << at;
  }
  HeapBytes bytes = out.release();
  heap_storage().release(bytes.data, bytes.capacity);
}

}  // namespace
}  // namespace vespatil::json
