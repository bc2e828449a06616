/*
 * Exercises the result record constructors together with the exported free functions, with a
 * counting allocator whose ledger and refusal switches the tests read and set. Most tests build an
 * OwnedText, hand it to a constructor, check the pointer and length pairs, then pass the record to
 * its free function, which is what returns the buffers. Ledger counts show which of those steps
 * released storage. Refusals are set up before the copy or trim they should hit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "counting_text_allocator.h"
#include "vespatil_extension_api/owned_text.h"
#include "vespatil_extension_api/result_records.h"
#include "vespatil_extension_api/text_allocator.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil {
namespace {

// Spelled out here instead of calling empty_slot_address, so the tests pin the value 1 that hosts
// see.
std::uint8_t* const empty_address = reinterpret_cast<std::uint8_t*>(std::uintptr_t{1});

std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A copy that the allocator is expected to grant.
OwnedText granted_copy(std::string_view text) {
  // EXPECT_TRUE records a failure but carries on, so the return falls back to an empty text rather
  // than dereferencing an empty optional.
  std::optional<OwnedText> copy = OwnedText::copy_of(text);
  EXPECT_TRUE(copy) << "the copy of \"" << text << "\" was refused";
  return copy ? std::move(*copy) : OwnedText();
}

// Storage with room to spare, as a growable writer leaves it.
OwnedText text_with_slack(std::string_view text, std::size_t capacity) {
  // The capacity must be at least the text's length. An empty text still gets storage here, unlike
  // with copy_of, which is how the empty-with-storage case is reached.
  auto* data = static_cast<char*>(text_allocate(capacity));
  std::memcpy(data, text.data(), text.size());
  return OwnedText::adopt(data, text.size(), capacity);
}

using ResultRecords = testing::LedgerCheckedTest;

TEST_F(ResultRecords, CoerceSuccessPutsTextsInOrder) {
  // The first text is already exactly 3 bytes and needs no trim; the second holds 5 bytes in 64
  // and is shrunk to 5.
  CoerceResult result = coerce_success(granted_copy("[1]"), text_with_slack("[2,3]", 64));
  EXPECT_EQ(text_of(result.coerced, result.coerced_len), "[1]");
  EXPECT_EQ(text_of(result.resolved, result.resolved_len), "[2,3]");
  EXPECT_EQ(result.error, nullptr);
  EXPECT_EQ(result.error_len, 0u);
  // Distinct pointers matter to the count below: the free function skips a resolved pointer equal
  // to the coerced one.
  EXPECT_NE(result.coerced, result.resolved);
  // Each buffer was trimmed to exactly its text: the ledger records the
  // trimmed size, and the free function releases with the slot length.
  EXPECT_EQ(testing::allocation_ledger().live_buffers, 2u);
  vespatil_free_coerce_result(result);
  EXPECT_EQ(testing::allocation_ledger().releases, 2u);
}

TEST_F(ResultRecords, CoerceFailureHoldsOnlyTheMessage) {
  CoerceResult result = coerce_error(text_with_slack("Invalid JSON value: x", 200));
  EXPECT_EQ(result.coerced, nullptr);
  EXPECT_EQ(result.coerced_len, 0u);
  EXPECT_EQ(result.resolved, nullptr);
  EXPECT_EQ(result.resolved_len, 0u);
  EXPECT_EQ(text_of(result.error, result.error_len), "Invalid JSON value: x");
  vespatil_free_coerce_result(result);
}

TEST_F(ResultRecords, EmptyTextsBecomePresentEmptySlots) {
  // Whether the empty text came with storage or without, the slot owns nothing.
  RenderDisplayResult from_nothing = render_display_success(OwnedText());
  RenderDisplayResult from_storage = render_display_success(text_with_slack("", 32));
  // The list copies the records, but the copies hold the same pointers, so only the two originals
  // are freed below.
  for (const RenderDisplayResult& result : {from_nothing, from_storage}) {
    EXPECT_EQ(result.display, empty_address);
    EXPECT_EQ(result.display_len, 0u);
    EXPECT_EQ(result.error, nullptr);
    EXPECT_EQ(result.error_len, 0u);
  }
  // Already zero before any record is freed, because into_slot released the 32 bytes while the
  // record was being built.
  EXPECT_EQ(testing::allocation_ledger().live_buffers, 0u);
  vespatil_free_render_display_result(from_nothing);
  vespatil_free_render_display_result(from_storage);
  EXPECT_EQ(testing::allocation_ledger().releases, 1u);  // only the storage of the empty text
}

TEST_F(ResultRecords, RenderRecordsOfBothKinds) {
  RenderDisplayResult success = render_display_success(granted_copy("a.png, b.png"));
  EXPECT_EQ(text_of(success.display, success.display_len), "a.png, b.png");
  EXPECT_EQ(success.error, nullptr);
  RenderDisplayResult failure = render_display_error(granted_copy("Invalid file: x"));
  EXPECT_EQ(failure.display, nullptr);
  EXPECT_EQ(failure.display_len, 0u);
  EXPECT_EQ(text_of(failure.error, failure.error_len), "Invalid file: x");
  vespatil_free_render_display_result(success);
  vespatil_free_render_display_result(failure);
}

// Both slots carry the same address 1 with length 0, so the free function has nothing to release
// and the ledger stays at zero.
TEST_F(ResultRecords, CoerceSuccessWithEmptyTexts) {
  CoerceResult result = coerce_success(OwnedText(), OwnedText());
  EXPECT_EQ(result.coerced, empty_address);
  EXPECT_EQ(result.resolved, empty_address);
  EXPECT_EQ(result.error, nullptr);
  vespatil_free_coerce_result(result);
  EXPECT_EQ(testing::allocation_ledger().releases, 0u);
}

TEST_F(ResultRecords, RefusedCopyIsNoneAndHoldsNothing) {
  testing::refuse_request_number(1);
  EXPECT_FALSE(OwnedText::copy_of("eleven byte"));
  // Taken as a copy before the later requests, so it shows the state right after the refusal.
  testing::AllocationLedger ledger = testing::allocation_ledger();
  EXPECT_EQ(ledger.refused, std::vector<std::size_t>{11});
  EXPECT_EQ(ledger.live_buffers, 0u);
  // The refusal was one request; the next copy is granted, and the empty
  // text needs no storage.
  EXPECT_EQ(granted_copy("granted").view(), "granted");
  EXPECT_EQ(granted_copy("").view(), "");
}

using ResultRecordsDeathTest = ResultRecords;

// The 64 bytes are obtained before the limit is set, so only the trim to 40 bytes exceeds 32 and
// is refused. The message names the 40 bytes asked for, not the 64 held.
TEST_F(ResultRecordsDeathTest, RefusedTrimAbortsWithTheTrimmedSize) {
  // No record could say it, so the process ends.
  EXPECT_DEATH(
      {
        OwnedText text = text_with_slack("forty bytes of text, written with slack.", 64);
        testing::refuse_sizes_above(32);
        coerce_error(std::move(text));
      },
      "^memory allocation of 40 bytes failed\n$");
  // With a limit of 0 even the shrink from 100 to 14 bytes is refused.
  EXPECT_DEATH(
      {
        OwnedText text = text_with_slack("a display text", 100);
        testing::refuse_sizes_above(0);
        render_display_success(std::move(text));
      },
      "^memory allocation of 14 bytes failed\n$");
}

TEST_F(ResultRecords, UnusedOwnedTextReleasesItsStorage) {
  {
    // Never turned into a slot, so the destructor releases it with its capacity of 10, not its
    // length of 3.
    OwnedText dropped = text_with_slack("abc", 10);
  }
  OwnedText moved_from = granted_copy("xyz");
  OwnedText target = std::move(moved_from);
  // Move assignment releases the "xyz" buffer before taking the new one; moved_from holds null by
  // now and releases nothing.
  target = granted_copy("replacement");
  EXPECT_EQ(target.view(), "replacement");
}

}  // namespace
}  // namespace vespatil
