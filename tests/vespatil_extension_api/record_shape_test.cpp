// The shape check that the entries' tests, the fuzzers and the host harness
// apply to every record (tests/support/record_shape.h): it must name each
// way a record can be malformed, and pass the records that are not.
#include "tests/support/record_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace vespatil::testing {
namespace {

std::uint8_t text_a[] = {'[', ']'};
std::uint8_t text_b[] = {'[', ']'};
std::uint8_t other[] = {'n', 'u', 'l', 'l'};
std::uint8_t* const empty = reinterpret_cast<std::uint8_t*>(std::uintptr_t{1});

// `fault` is what the check said of the record `name`; `expected` a part of
// the fault it must name, or null for a good record.
void expect_fault(const char* name, const char* fault, const char* expected) {
  if (expected == nullptr) {
    EXPECT_EQ(fault, nullptr) << name << ": " << fault;
    return;
  }
  ASSERT_NE(fault, nullptr) << name;
  EXPECT_NE(std::string_view(fault).find(expected), std::string_view::npos)
      << name << ": " << fault;
}

struct CoerceShape {
  const char* name;
  CoerceResult record;
  const char* fault;  // a part of the expected fault, or null for a good record
};

TEST(RecordShape, CoerceRecords) {
  const CoerceShape cases[] = {
      {"success", {text_a, 2, text_b, 2, nullptr, 0}, nullptr},
      {"failure", {nullptr, 0, nullptr, 0, other, 4}, nullptr},
      {"one buffer for both texts", {text_a, 2, text_a, 2, nullptr, 0}, "separate buffers"},
      {"texts that differ", {text_a, 2, other, 4, nullptr, 0}, "coerced equals resolved"},
      {"an empty stored form", {empty, 0, empty, 0, nullptr, 0}, "non-empty texts"},
      {"an absent resolved text", {text_a, 2, nullptr, 0, nullptr, 0}, "non-empty texts"},
      {"a failure with output",
       {text_a, 2, nullptr, 0, other, 4},
       "coerced and resolved are absent"},
      {"an empty error", {nullptr, 0, nullptr, 0, empty, 0}, "error text is empty"},
      {"a null slot with a length", {text_a, 2, text_b, 2, nullptr, 3}, "neither absent"},
      {"a buffer of length 0", {text_a, 0, text_b, 2, nullptr, 0}, "neither absent"},
      {"address 1 with a length", {nullptr, 0, nullptr, 0, empty, 2}, "neither absent"},
  };
  for (const CoerceShape& shape : cases) {
    expect_fault(shape.name, coerce_record_fault(shape.record), shape.fault);
  }
}

struct RenderShape {
  const char* name;
  RenderDisplayResult record;
  const char* fault;
};

TEST(RecordShape, RenderRecords) {
  const RenderShape cases[] = {
      {"success", {text_a, 2, nullptr, 0}, nullptr},
      {"an empty display text", {empty, 0, nullptr, 0}, nullptr},
      {"failure", {nullptr, 0, other, 4}, nullptr},
      {"an absent display text", {nullptr, 0, nullptr, 0}, "display is present"},
      {"a failure with a display text", {empty, 0, other, 4}, "display is absent"},
      {"an empty error", {nullptr, 0, empty, 0}, "error text is empty"},
      {"a buffer of length 0", {text_a, 0, nullptr, 0}, "neither absent"},
  };
  for (const RenderShape& shape : cases) {
    expect_fault(shape.name, render_record_fault(shape.record), shape.fault);
  }
}

TEST(RecordShape, SlotTextReadsNothingOfAnEmptySlot) {
  EXPECT_EQ(slot_text(empty, 0), "");
  EXPECT_EQ(slot_text(nullptr, 0), "");
  EXPECT_EQ(slot_text(other, 4), "null");
}

}  // namespace
}  // namespace vespatil::testing
