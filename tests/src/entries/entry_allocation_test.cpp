// The two entries over the counting allocator. Every buffer that a record
// names comes from the text allocator and goes back once, with its exact size,
// through the record's free function; a refused allocation anywhere along a
// call gives the out-of-memory record and leaks nothing; and the next call
// is not affected by it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counting_text_allocator.h"
#include "src/entries/entries.h"
#include "tests/src/entry_calls.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil::filelist {
namespace {

using vespatil::testing::allocation_ledger;
using vespatil::testing::AllocationLedger;
using vespatil::testing::live_buffer_size;
using vespatil::testing::refuse_request_number;
using vespatil::testing::refuse_sizes_above;
using vespatil::testing::reset_allocation_ledger;

// What a host reads from a record: each slot's text in record order, or
// nothing for an absent slot.
using Texts = std::vector<std::optional<std::string>>;

struct Slot {
  const char* name;
  const std::uint8_t* data;
  std::size_t size;
};

std::vector<Slot> slots_of(const CoerceResult& record) {
  return {{"coerced", record.coerced, record.coerced_len},
          {"resolved", record.resolved, record.resolved_len},
          {"error", record.error, record.error_len}};
}

std::vector<Slot> slots_of(const RenderDisplayResult& record) {
  return {{"display", record.display, record.display_len},
          {"error", record.error, record.error_len}};
}

// Reads the record's texts, checks that each buffer it names is a live one of
// exactly its length from the text allocator, and gives it to its free
// function, which must release each of them and leave nothing live.
template <class Record>
Texts take_record(const Record& record, void (*free_record)(Record)) {
  Texts texts;
  std::size_t buffers = 0;
  for (const Slot& slot : slots_of(record)) {
    if (slot.data == nullptr) {
      texts.emplace_back();
      continue;
    }
    texts.emplace_back(std::string(reinterpret_cast<const char*>(slot.data), slot.size));
    if (slot.size == 0) continue;  // the present, empty slot owns nothing
    EXPECT_EQ(live_buffer_size(slot.data), slot.size)
        << slot.name << ": not a buffer of exactly its length from the text allocator";
    ++buffers;
  }
  std::size_t releases_before = allocation_ledger().releases;
  free_record(record);
  AllocationLedger after = allocation_ledger();
  EXPECT_EQ(after.releases - releases_before, buffers) << "each buffer is released once";
  EXPECT_EQ(after.live_buffers, 0u) << "storage of the call outlived its record";
  EXPECT_TRUE(after.violations.empty()) << after.violations.front();
  return texts;
}

enum class Entry { coerce, render };

struct EntryCase {
  const char* name;
  Entry entry;
  std::string input;
  Texts expected;  // empty: only compared with the same call without failures
};

Texts call(const EntryCase& c) {
  // Exactly the input's length, so a read past its end is caught by ASan.
  std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
  if (c.entry == Entry::coerce) {
    return take_record(coerce_filelist(bytes.data(), bytes.size()), &vespatil_free_coerce_result);
  }
  return take_record(render_filelist_display(bytes.data(), bytes.size(), nullptr, 0),
                     &vespatil_free_render_display_result);
}

Texts out_of_memory(Entry entry, std::size_t bytes) {
  std::string message =
      "Out of memory: memory allocation of " + std::to_string(bytes) + " bytes failed";
  if (entry == Entry::coerce) return {std::nullopt, std::nullopt, message};
  return {std::nullopt, message};
}

std::string name_of(std::size_t i) {
  return "file" + std::to_string(i) + ".png";
}
std::string url_of(std::size_t i) {
  return "uploads/" + name_of(i);
}

// A list of `count` path strings and its stored form: with 200 elements the
// stored form is well past the 16 kB that an entry keeps on its stack, and
// the display past the 1 kB it keeps for a display.
std::string path_list(std::size_t count) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) list += (i ? ",\"" : "\"") + url_of(i) + '"';
  return list + "]";
}
std::string stored_path_list(std::size_t count) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    list += testing::complete_object({{"index", std::to_string(i)},
                                      {"name", '"' + name_of(i) + '"'},
                                      {"url", '"' + url_of(i) + '"'},
                                      {"status", R"("uploaded")"}});
  }
  return list + "]";
}
std::string display_of(std::size_t count) {
  std::string display;
  for (std::size_t i = 0; i < count; ++i) display += (i ? ", " : "") + name_of(i);
  return display;
}

// File objects whose names are written all in escapes, so that each is
// decoded into the arena of the call: at 5000 bytes a name is past the
// arena's inline block. The escapes decode to plain letters, written back as
// they are.
std::string long_name_of(std::size_t i) {
  return std::string(5000, 'a') + std::to_string(i);
}
// Every byte of an ASCII text as a \u escape.
std::string all_escaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    escaped += escape;
  }
  return escaped;
}
std::string escaped_name_list(std::size_t count) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) {
    list += (i ? R"(,{"name":")" : R"({"name":")") + all_escaped(long_name_of(i)) + "\"}";
  }
  return list + "]";
}
std::string stored_long_name_list(std::size_t count) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    list += testing::complete_object(
        {{"index", std::to_string(i)}, {"name", '"' + long_name_of(i) + '"'}});
  }
  return list + "]";
}
std::string long_display_of(std::size_t count) {
  std::string display;
  for (std::size_t i = 0; i < count; ++i) display += (i ? ", " : "") + long_name_of(i);
  return display;
}

std::vector<EntryCase> entry_cases() {
  const std::string small_stored = stored_path_list(2);
  return {
      {"coerce_null", Entry::coerce, "null", {"null", "null", std::nullopt}},
      {"coerce_small_list",
       Entry::coerce,
       path_list(2),
       {small_stored, small_stored, std::nullopt}},
      {"coerce_list_past_the_stack_buffer",
       Entry::coerce,
       path_list(300),
       {stored_path_list(300), stored_path_list(300), std::nullopt}},
      {"coerce_names_past_the_inline_block",
       Entry::coerce,
       escaped_name_list(4),
       {stored_long_name_list(4), stored_long_name_list(4), std::nullopt}},
      {"coerce_failing_element", Entry::coerce, R"(["a.png", 7])", {}},
      {"coerce_invalid_json", Entry::coerce, "[", {}},
      {"render_null", Entry::render, "null", {"", std::nullopt}},
      {"render_empty_list", Entry::render, "[]", {"", std::nullopt}},
      {"render_small_list", Entry::render, small_stored, {display_of(2), std::nullopt}},
      {"render_stored_list_past_the_stack_buffer",
       Entry::render,
       stored_path_list(200),
       {display_of(200), std::nullopt}},
      {"render_names_past_the_inline_block",
       Entry::render,
       escaped_name_list(4),
       {long_display_of(4), std::nullopt}},
      {"render_failing_object", Entry::render, R"({"name":5})", {}},
      {"render_invalid_json", Entry::render, "[", {}},
  };
}

class EntryAllocation : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override { reset_allocation_ledger(); }
  void TearDown() override { reset_allocation_ledger(); }
};

TEST_P(EntryAllocation, EveryBufferOfTheRecordComesFromTheTextAllocator) {
  const EntryCase& c = GetParam();
  Texts texts = call(c);
  if (!c.expected.empty()) {
    EXPECT_EQ(texts, c.expected);
  } else {
    EXPECT_TRUE(texts.back().has_value()) << "a failing input gives a failure record";
  }
}

TEST_P(EntryAllocation, EachRefusedRequestGivesTheOutOfMemoryRecordAndLeaksNothing) {
  const EntryCase& c = GetParam();
  Texts normal = call(c);
  std::size_t requests = allocation_ledger().requests;
  std::size_t out_of_memory_records = 0;
  for (std::size_t n = 1; n <= requests; ++n) {
    SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(requests) + " refused");
    reset_allocation_ledger();
    refuse_request_number(n);
    Texts texts = call(c);
    AllocationLedger ledger = allocation_ledger();
    ASSERT_EQ(ledger.refused.size(), 1u);
    if (texts != normal) {
      EXPECT_EQ(texts, out_of_memory(c.entry, ledger.refused.front()));
      ++out_of_memory_records;
    }
  }
  if (requests > 0) {
    EXPECT_GT(out_of_memory_records, 0u);
  }
  // Nothing of the failures stays behind for the next call.
  reset_allocation_ledger();
  EXPECT_EQ(call(c), normal);
}

INSTANTIATE_TEST_SUITE_P(Inputs, EntryAllocation, ::testing::ValuesIn(entry_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

// Whole calls under a size limit: the large request is refused, the short
// out-of-memory text is not.
TEST(EntryAllocationLimit, ALargeCallUnderASizeLimitGivesTheOutOfMemoryRecord) {
  struct LimitCase {
    EntryCase call;
    std::size_t limit;
  };
  std::vector<LimitCase> cases = {
      {{"coerce", Entry::coerce, path_list(100), {}}, 8 * 1024},
      {{"render", Entry::render, stored_path_list(200), {}}, 1024},
      {{"render_long_names", Entry::render, escaped_name_list(4), {}}, 4 * 1024},
  };
  for (const LimitCase& limited : cases) {
    SCOPED_TRACE(limited.call.name);
    reset_allocation_ledger();
    refuse_sizes_above(limited.limit);
    Texts texts = call(limited.call);
    AllocationLedger ledger = allocation_ledger();
    ASSERT_FALSE(ledger.refused.empty());
    EXPECT_GT(ledger.refused.front(), limited.limit);
    EXPECT_EQ(texts, out_of_memory(limited.call.entry, ledger.refused.front()));
  }
  reset_allocation_ledger();
}

TEST(EntryAllocationDeathTest, RefusedOutOfMemoryTextEndsTheProcessWithItsSize) {
  // The 4 bytes of "null" are refused, then the 50 bytes of "Out of memory:
  // memory allocation of 4 bytes failed".
  EXPECT_DEATH(
      {
        refuse_sizes_above(0);
        call({"coerce", Entry::coerce, "null", {}});
      },
      "^memory allocation of 50 bytes failed\n$");
  // The display "file0.png, file1.png" (20 bytes), then its 51-byte text.
  EXPECT_DEATH(
      {
        refuse_sizes_above(0);
        call({"render", Entry::render, stored_path_list(2), {}});
      },
      "^memory allocation of 51 bytes failed\n$");
}

}  // namespace
}  // namespace vespatil::filelist
