// What escapes an entry body: a refused allocation becomes the entry's
// out-of-memory record; anything else ends the process with one line on
// stderr.
#include "src/entries/entry_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string_view>

#include "json/storage.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil::filelist {
namespace {

std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

TEST(EntryGuard, PassesTheBodysResultThrough) {
  static std::uint8_t display[] = {'x'};
  RenderDisplayResult result =
      run_entry("entry", [] { return RenderDisplayResult{display, 1, nullptr, 0}; });
  EXPECT_EQ(result.display, display);
  EXPECT_EQ(result.display_len, 1u);
  EXPECT_EQ(result.error, nullptr);
}

TEST(EntryGuard, RefusedAllocationBecomesAFailureRecordOfTheEntrysKind) {
  CoerceResult coerced =
      run_entry("coerce_filelist", []() -> CoerceResult { throw json::AllocationFailure(123456); });
  EXPECT_EQ(coerced.coerced, nullptr);
  EXPECT_EQ(coerced.resolved, nullptr);
  EXPECT_EQ(text_of(coerced.error, coerced.error_len),
            "Out of memory: memory allocation of 123456 bytes failed");
  vespatil_free_coerce_result(coerced);

  RenderDisplayResult rendered = run_entry("render_filelist_display", []() -> RenderDisplayResult {
    throw json::AllocationFailure(SIZE_MAX);
  });
  EXPECT_EQ(rendered.display, nullptr);
  EXPECT_EQ(text_of(rendered.error, rendered.error_len),
            "Out of memory: memory allocation of " + std::to_string(SIZE_MAX) + " bytes failed");
  vespatil_free_render_display_result(rendered);
}

TEST(EntryGuardDeathTest, OutOfMemoryWithoutASizeAborts) {
  EXPECT_DEATH(run_entry("coerce_filelist", []() -> CoerceResult { throw std::bad_alloc(); }),
               "^coerce_filelist: out of memory\n$");
}

TEST(EntryGuardDeathTest, AnyOtherExceptionAborts) {
  EXPECT_DEATH(
      run_entry("render", []() -> RenderDisplayResult { throw std::logic_error("broken"); }),
      "^render: internal fault: broken\n$");
  EXPECT_DEATH(run_entry("render", []() -> RenderDisplayResult { throw 7; }),
               "^render: internal fault\n$");
}

}  // namespace
}  // namespace vespatil::filelist
