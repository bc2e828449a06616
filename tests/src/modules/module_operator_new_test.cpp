// The module's operator new, in a program of its own as in the module: a
// refused allocation throws json::AllocationFailure with the refused size,
// which the entry guard turns into the out-of-memory record.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "json/storage.h"

namespace vespatil {
namespace {

// More than any machine has, and small enough to be a valid request.
volatile std::size_t impossible = std::size_t{1} << 50;
// Where granted storage goes, so the compiler cannot leave out an allocation
// that nothing would use.
void* volatile sink = nullptr;

TEST(ModuleOperatorNew, GrantedStorageIsUsable) {
  auto numbers = std::make_unique<int[]>(1000);
  numbers[999] = 7;
  EXPECT_EQ(numbers[999], 7);
  std::string text(100000, 'x');
  EXPECT_EQ(text.back(), 'x');
}

TEST(ModuleOperatorNew, RefusalThrowsAllocationFailureWithTheSize) {
  std::size_t size = impossible;
  try {
    sink = new char[size];
    delete[] static_cast<char*>(sink);
    ADD_FAILURE() << "the allocation was granted";
  } catch (const json::AllocationFailure& refused) {
    EXPECT_EQ(refused.bytes(), size);
  }
  try {
    sink = ::operator new(size);
    ::operator delete(sink);
    ADD_FAILURE() << "the allocation was granted";
  } catch (const json::AllocationFailure& refused) {
    EXPECT_EQ(refused.bytes(), size);
  }
}

TEST(ModuleOperatorNew, StringsOfErrorTextsReportTheirSize) {
  std::string text;
  try {
    text.reserve(impossible);
    ADD_FAILURE() << "the allocation was granted";
  } catch (const json::AllocationFailure& refused) {
    // The string asks for its capacity and one byte for the terminator.
    EXPECT_EQ(refused.bytes(), impossible + 1);
  }
}

TEST(ModuleOperatorNew, NothrowFormReturnsNull) {
  sink = ::operator new(impossible, std::nothrow);
  EXPECT_EQ(sink, nullptr);
  ::operator delete(sink);
}

}  // namespace
}  // namespace vespatil
