// A stand-in for the library's text allocator that records every buffer, so
// tests can show each one is released exactly once and with its exact size.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vespatil::testing {

struct AllocationLedger {
  std::size_t live_buffers = 0;
  std::size_t allocations = 0;
  std::size_t releases = 0;
  // Releases of unknown buffers, double releases and size mismatches.
  std::vector<std::string> violations;
};

// A snapshot of the ledger.
AllocationLedger allocation_ledger();
void reset_allocation_ledger();

// Starts every test with an empty ledger and ends it by checking that each
// buffer was released exactly once and with its exact size.
class LedgerCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_allocation_ledger(); }
  void TearDown() override {
    AllocationLedger ledger = allocation_ledger();
    EXPECT_EQ(ledger.live_buffers, 0u) << "a buffer was never released";
    EXPECT_TRUE(ledger.violations.empty()) << ledger.violations.front();
  }
};

}  // namespace vespatil::testing
