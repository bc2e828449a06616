// The output buffer over borrowed storage: the text stays there until it
// outgrows it, then moves to storage of the buffer's own, intact.
#include "json/output_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vespatil::json {
namespace {

TEST(OutputBuffer, BorrowedStorageHoldsTheTextUntilItOutgrowsIt) {
  char storage[8];
  OutputBuffer buffer(storage, sizeof storage);
  buffer.append("abcdefgh");
  EXPECT_FALSE(buffer.owns_storage());
  EXPECT_EQ(buffer.data(), storage);
  EXPECT_EQ(buffer.view(), "abcdefgh");

  buffer.push_back('i');
  EXPECT_TRUE(buffer.owns_storage());
  EXPECT_NE(buffer.data(), storage);
  EXPECT_EQ(buffer.view(), "abcdefghi");
  storage[0] = 'X';  // the borrowed storage is no longer read
  EXPECT_EQ(buffer.view(), "abcdefghi");

  HeapBytes bytes = buffer.release();
  EXPECT_EQ(std::string(bytes.data, bytes.size), "abcdefghi");
  EXPECT_GE(bytes.capacity, bytes.size);
  std::free(bytes.data);
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(OutputBuffer, MovingKeepsTheStorageKind) {
  char storage[16];
  OutputBuffer borrowed(storage, sizeof storage);
  borrowed.append("on the stack");
  OutputBuffer moved(std::move(borrowed));
  EXPECT_FALSE(moved.owns_storage());
  EXPECT_EQ(moved.view(), "on the stack");

  OutputBuffer owned;
  owned.append("on the heap");
  moved = std::move(owned);
  EXPECT_TRUE(moved.owns_storage());
  EXPECT_EQ(moved.view(), "on the heap");
}

TEST(OutputBuffer, ReserveBeyondBorrowedStorageMovesTheText) {
  char storage[4];
  OutputBuffer buffer(storage, sizeof storage);
  buffer.append("ab");
  buffer.reserve(2);  // within the storage: nothing moves
  EXPECT_FALSE(buffer.owns_storage());
  buffer.reserve(1000);
  EXPECT_TRUE(buffer.owns_storage());
  EXPECT_GE(buffer.capacity(), 1000u);
  EXPECT_EQ(buffer.view(), "ab");
}

}  // namespace
}  // namespace vespatil::json
