/*
 * Checks which words of each result record the free functions take for buffers, and that they
 * release each such buffer once with its exact size. Real buffers come from the counting
 * allocator, so the ledger sees what happens to them, while made-up addresses fill the places that
 * must be left alone. The tests compare release counts themselves; the fixture's closing check
 * adds leaks, wrong sizes and releases of unknown pointers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "counting_text_allocator.h"
#include "vespatil_extension_api/text_allocator.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil {
namespace {

// Words that a free function must not treat as buffers: releasing one would
// show up in the ledger as an unknown buffer.
std::uint8_t* const poison = reinterpret_cast<std::uint8_t*>(std::uintptr_t{0xdeadbeefcafe});
constexpr std::size_t poison_length = 0x5eed;
// Address 1 with length 0 stands for an empty text. It was never allocated, so a release of it
// would be recorded as a violation.
std::uint8_t* const empty_address = reinterpret_cast<std::uint8_t*>(std::uintptr_t{1});

// Allocates exactly the text's size, with no terminator, so the length a test puts in the record
// must equal the number of characters.
std::uint8_t* buffer_of(std::string_view text) {
  auto* data = static_cast<std::uint8_t*>(text_allocate(text.size()));
  std::memcpy(data, text.data(), text.size());
  return data;
}

using FreeFunctions = testing::LedgerCheckedTest;

TEST_F(FreeFunctions, SharedCoercedAndResolvedBufferIsReleasedOnce) {
  std::uint8_t* shared = buffer_of("[]");
  vespatil_free_coerce_result({shared, 2, shared, 2, nullptr, 0});
  // The count alone would not show a double release, since the ledger counts only known buffers;
  // the second one would appear as a violation when the fixture checks at the end.
  EXPECT_EQ(testing::allocation_ledger().releases, 1u);
}

TEST_F(FreeFunctions, SharedBufferIsSkippedWhateverCoercedLenHolds) {
  std::uint8_t* shared = buffer_of("null");
  // coerced_len 0 means the first step releases nothing; the shared resolved
  // pointer is still skipped, so the buffer stays with the caller.
  vespatil_free_coerce_result({shared, 0, shared, 4, nullptr, 0});
  EXPECT_EQ(testing::allocation_ledger().live_buffers, 1u);
  // Released by hand with the 4 bytes of "null", or the fixture would report a leak.
  text_release(shared, 4);
}

TEST_F(FreeFunctions, AllSlotsOfACoerceResultAreReleased) {
  // The lengths 1, 2 and 3 differ so that a pointer paired with another slot's length is recorded
  // as a size mismatch.
  vespatil_free_coerce_result({buffer_of("a"), 1, buffer_of("bb"), 2, buffer_of("ccc"), 3});
  EXPECT_EQ(testing::allocation_ledger().releases, 3u);
}

TEST_F(FreeFunctions, AbsentAndEmptySlotsAreSkipped) {
  vespatil_free_coerce_result({nullptr, 0, nullptr, 0, nullptr, 0});
  vespatil_free_coerce_result({empty_address, 0, empty_address, 0, empty_address, 0});
  vespatil_free_render_display_result({nullptr, 0, nullptr, 0});
  vespatil_free_render_display_result({empty_address, 0, empty_address, 0});
  vespatil_free_mutation_result({0, nullptr, 0});
  vespatil_free_resolve_markers_result({nullptr, 0, 0, empty_address, 0});
  vespatil_free_mutation_output(nullptr, 0);
  // A null pointer is skipped even when its length is not 0.
  vespatil_free_mutation_output(nullptr, 5);
  vespatil_free_mutation_output(empty_address, 0);
  EXPECT_EQ(testing::allocation_ledger().releases, 0u);
}

TEST_F(FreeFunctions, NonNullPointerWithLengthZeroIsNeverReleased) {
  // The poison pointer is not a buffer at all: touching it would fail.
  vespatil_free_coerce_result({poison, 0, poison, 0, poison, 0});
  vespatil_free_render_display_result({poison, 0, poison, 0});
  vespatil_free_mutation_result({0, poison, 0});
  vespatil_free_resolve_markers_result({poison, 0, 0, poison, 0});
  vespatil_free_mutation_output(poison, 0);
  EXPECT_EQ(testing::allocation_ledger().releases, 0u);
}

TEST_F(FreeFunctions, MutationResultReadsOnlyWordsTwoAndThree) {
  // The first word holds the poison address as a plain number; a function that took it for a
  // pointer would release an unknown buffer.
  MutationResult result{reinterpret_cast<std::uintptr_t>(poison), buffer_of("mutated"), 7};
  vespatil_free_mutation_result(result);
  EXPECT_EQ(testing::allocation_ledger().releases, 1u);
}

TEST_F(FreeFunctions, ResolveMarkersResultReadsOnlyWordsOneTwoFourFive) {
  // The poison sits in the third word, between two buffers of different lengths, so reading the
  // words one place off would show up as a violation.
  ResolveMarkersResult result{buffer_of("first"), 5, reinterpret_cast<std::uintptr_t>(poison),
                              buffer_of("second!"), 7};
  vespatil_free_resolve_markers_result(result);
  EXPECT_EQ(testing::allocation_ledger().releases, 2u);
}

TEST_F(FreeFunctions, MutationOutputReleasesItsBuffer) {
  vespatil_free_mutation_output(buffer_of("output"), 6);
  EXPECT_EQ(testing::allocation_ledger().releases, 1u);
}

TEST_F(FreeFunctions, FreeFunctionsDoNotWriteToTheCallersRecord) {
  // Records go by value, so the caller's copy must come back untouched.
  std::uint8_t* coerced = buffer_of("x");
  CoerceResult record{coerced, 1, nullptr, 0, nullptr, 0};
  CoerceResult copy = record;
  vespatil_free_coerce_result(record);
  // Compares the pointers and lengths in the record, not the text: the buffer is already freed
  // here, so its address may be compared but not read through. A function that cleared the
  // caller's slots would fail this.
  EXPECT_EQ(std::memcmp(&record, &copy, sizeof record), 0);
}

}  // namespace
}  // namespace vespatil
