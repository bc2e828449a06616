// What escapes an entry body ends the process with one line on stderr.
#include "src/entry_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace vespatil::filelist {
namespace {

TEST(EntryGuard, PassesTheBodysResultThrough) {
  EXPECT_EQ(run_entry("entry", [] { return 42; }), 42);
}

TEST(EntryGuardDeathTest, OutOfMemoryAborts) {
  EXPECT_DEATH(run_entry("coerce_filelist", []() -> int { throw std::bad_alloc(); }),
               "^coerce_filelist: out of memory\n$");
}

TEST(EntryGuardDeathTest, AnyOtherExceptionAborts) {
  EXPECT_DEATH(run_entry("render", []() -> int { throw std::logic_error("broken"); }),
               "^render: internal fault: broken\n$");
  EXPECT_DEATH(run_entry("render", []() -> int { throw 7; }), "^render: internal fault\n$");
}

}  // namespace
}  // namespace vespatil::filelist
