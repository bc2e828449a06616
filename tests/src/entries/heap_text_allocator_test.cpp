// The modules' text allocator, the JSON library's C heap: its only
// observable behaviour is how it says no.
#include "vespatil_extension_api/text_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace vespatil {
namespace {

// More than any machine can give, less than a size that wraps around.
constexpr std::size_t impossible = SIZE_MAX - 4096;

TEST(TextAllocator, ResizeKeepsTheBytes) {
  auto* data = static_cast<char*>(text_allocate(64));
  ASSERT_NE(data, nullptr);
  std::memcpy(data, "abcdef", 6);
  data = static_cast<char*>(text_resize(data, 64, 6));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, "abcdef", 6), 0);
  text_release(data, 6);
}

TEST(TextAllocator, RefusedAllocationIsNull) {
  EXPECT_EQ(text_allocate(impossible), nullptr);
}

TEST(TextAllocator, RefusedResizeLeavesTheBufferAsItWas) {
  auto* data = static_cast<char*>(text_allocate(16));
  ASSERT_NE(data, nullptr);
  std::memcpy(data, "sixteen bytes ok", 16);
  EXPECT_EQ(text_resize(data, 16, impossible), nullptr);
  EXPECT_EQ(std::memcmp(data, "sixteen bytes ok", 16), 0);
  text_release(data, 16);
}

TEST(TextAllocatorDeathTest, AbortNamesTheRefusedSize) {
  EXPECT_DEATH(abort_on_allocation_failure(impossible),
               "^memory allocation of " + std::to_string(impossible) + " bytes failed\n$");
}

}  // namespace
}  // namespace vespatil
