/*
 * Calls the text allocator directly, without OwnedText or records: one test shrinks a buffer and
 * compares its bytes, the death tests request sizes close to SIZE_MAX.
 */
#include "vespatil_extension_api/text_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vespatil {
namespace {

TEST(TextAllocator, ResizeKeepsTheBytes) {
  auto* data = static_cast<char*>(text_allocate(64));
  std::memcpy(data, "abcdef", 6);
  // The result replaces the old pointer because a resize may move the buffer; from here its size
  // is 6.
  data = static_cast<char*>(text_resize(data, 64, 6));
  EXPECT_EQ(std::memcmp(data, "abcdef", 6), 0);
  text_release(data, 6);
}

TEST(TextAllocatorDeathTest, AllocationFailureAbortsWithTheSize) {
  std::size_t impossible = SIZE_MAX - 4096;
  EXPECT_DEATH(text_allocate(impossible),
               "memory allocation of " + std::to_string(impossible) + " bytes failed");
}

TEST(TextAllocatorDeathTest, TrimFailureAbortsWithTheRequestedSize) {
  void* data = text_allocate(16);
  std::size_t impossible = SIZE_MAX - 8192;
  EXPECT_DEATH(text_resize(data, 16, impossible),
               "memory allocation of " + std::to_string(impossible) + " bytes failed");
  // The death statement ran in a child process, so this process still owns the 16 bytes.
  text_release(data, 16);
}

}  // namespace
}  // namespace vespatil
