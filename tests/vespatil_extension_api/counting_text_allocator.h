// A stand-in for the library's text allocator that records every buffer, so
// tests can show each one is released exactly once and with its exact size,
// and that refuses allocations on request, so tests can follow every failure
// path.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vespatil::testing {

struct AllocationLedger {
  std::size_t live_buffers = 0;
  std::size_t allocations = 0;  // granted text_allocate calls
  std::size_t releases = 0;
  // Calls that may be refused (text_allocate, and text_resize to a larger
  // size), granted or not, counted from the last reset.
  std::size_t requests = 0;
  // The sizes of the refused calls, in order.
  std::vector<std::size_t> refused;
  // Releases of unknown buffers, double releases and size mismatches.
  std::vector<std::string> violations;
};

// A snapshot of the ledger.
AllocationLedger allocation_ledger();
// Frees whatever is still live, empties the ledger and refuses nothing more.
void reset_allocation_ledger();

// The size a live buffer was allocated with; nothing for an unknown one.
std::optional<std::size_t> live_buffer_size(const void* data);

// Refuses the request that comes `n`-th from now (1 is the next one) and
// grants all the others. Shrinking resizes are not requests: they never fail.
void refuse_request_number(std::size_t n);
// Refuses every allocation and resize, shrinking ones too, to more than
// `bytes` bytes.
void refuse_sizes_above(std::size_t bytes);
// Grants everything from now on.
void stop_refusing();

// Starts every test with an empty ledger and ends it by checking that each
// buffer was released exactly once and with its exact size.
class LedgerCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_allocation_ledger(); }
  void TearDown() override {
    AllocationLedger ledger = allocation_ledger();
    EXPECT_EQ(ledger.live_buffers, 0u) << "a buffer was never released";
    EXPECT_TRUE(ledger.violations.empty()) << ledger.violations.front();
    reset_allocation_ledger();
  }
};

}  // namespace vespatil::testing
