// Runs every case of the file-list vectors (tests/data/vectors) through the two
// entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/arena.h"
#include "json/reader.h"
#include "json/value.h"
#include "tests/src/entry_calls.h"
#include "tests/support/filelist_vectors.h"

namespace vespatil::filelist {
namespace {

using testing::call_coerce;
using testing::call_render;
using vespatil::testing::committed_filelist_vectors;
using vespatil::testing::decode_base64;
using vespatil::testing::FileListVector;

// Cases whose expected text the vectors get wrong; for each, the text that
// the handler's rules give instead, which is what the test demands.
struct KnownDisagreement {
  const char* reason;
  bool ok;
  const char* text;
};
const std::map<std::uint64_t, KnownDisagreement>& known_disagreements() {
  static const std::map<std::uint64_t, KnownDisagreement> cases = {};
  return cases;
}

TEST(Base64, DecodesPaddedGroups) {
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(decode_base64("bnVsbA=="), "null");
  EXPECT_EQ(decode_base64("W10="), "[]");
  EXPECT_EQ(decode_base64("/w=="), "\xff");
  EXPECT_EQ(decode_base64("YWJj"), "abc");
  EXPECT_EQ(decode_base64("YWJ"), std::nullopt);
  EXPECT_EQ(decode_base64("Y=Jj"), std::nullopt);
}

struct Outcome {
  bool ok = false;
  std::string text;
};

Outcome run(const FileListVector& vector) {
  if (!vector.render) {
    auto outcome = call_coerce(vector.input);
    if (outcome.error) return {false, *outcome.error};
    EXPECT_EQ(outcome.coerced, outcome.resolved) << "vector " << vector.id;
    return {true, outcome.coerced.value_or("")};
  }
  auto outcome = call_render(vector.input, vector.language);
  if (outcome.error) return {false, *outcome.error};
  return {true, outcome.display.value_or("")};
}

std::string describe(bool ok, std::string_view text) {
  return std::string(ok ? "ok: " : "error: ") + std::string(text);
}

TEST(FileListVectors, EveryCaseGivesTheExpectedRecord) {
  for (const std::string& problem : committed_filelist_vectors().problems) ADD_FAILURE() << problem;
  const std::vector<FileListVector>& vectors = committed_filelist_vectors().vectors;
  ASSERT_GT(vectors.size(), 4000u) << "the vector file was not found or not read";
  std::size_t mismatches = 0;
  std::size_t disagreements_met = 0;
  for (const FileListVector& vector : vectors) {
    bool want_ok = vector.expect_ok;
    std::string_view want_text = vector.expect_text;
    auto known = known_disagreements().find(vector.id);
    if (known != known_disagreements().end()) {
      ++disagreements_met;
      // The listed case must still say what it is listed for, or the list is stale.
      EXPECT_FALSE(want_ok == known->second.ok && want_text == known->second.text)
          << "vector " << vector.id << " now agrees with the handler's rules; unlist it";
      want_ok = known->second.ok;
      want_text = known->second.text;
    }
    Outcome got = run(vector);
    if (got.ok != want_ok || got.text != want_text) {
      ++mismatches;
      ADD_FAILURE() << "vector " << vector.id << " [" << vector.tag << "]\n  expected "
                    << describe(want_ok, want_text) << "\n  got      "
                    << describe(got.ok, got.text);
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << vectors.size() << " vectors";
  EXPECT_EQ(disagreements_met, known_disagreements().size()) << "a listed vector id is missing";
}

// How many doubles lie between two finite doubles of the same sign.
std::uint64_t ulp_distance(double a, double b) {
  if (std::signbit(a) != std::signbit(b)) return a == b ? 0 : UINT64_MAX;
  auto bits_a = std::bit_cast<std::uint64_t>(a);
  auto bits_b = std::bit_cast<std::uint64_t>(b);
  return bits_a > bits_b ? bits_a - bits_b : bits_b - bits_a;
}

// Equal values, except that floats may differ by the reader's rounding: its
// decimal scaling does not always give the double nearest to the text, so a
// float written as its shortest text can read back one or two steps away.
bool equal_but_for_float_rounding(const json::JsonValue& a, const json::JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::JsonKind::null:
      return true;
    case json::JsonKind::boolean:
      return a.as_boolean() == b.as_boolean();
    case json::JsonKind::number: {
      json::JsonNumber x = a.as_number();
      json::JsonNumber y = b.as_number();
      if (x.representation() != y.representation()) return false;
      if (x.is_double()) return ulp_distance(x.as_double(), y.as_double()) <= 2;
      return x.raw_bits() == y.raw_bits();
    }
    case json::JsonKind::string:
      return a.as_string() == b.as_string();
    case json::JsonKind::array:
      return std::equal(a.as_array().begin(), a.as_array().end(), b.as_array().begin(),
                        b.as_array().end(), equal_but_for_float_rounding);
    case json::JsonKind::object: {
      auto x = a.as_object().members();
      auto y = b.as_object().members();
      return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                        [](const json::JsonMember& m, const json::JsonMember& n) {
                          return m.key == n.key && equal_but_for_float_rounding(m.value, n.value);
                        });
    }
  }
  return false;
}

// Whatever coerce stores, coerce gives back unchanged (floats up to the
// reader's rounding), and render reads.
TEST(FileListVectors, EveryStoredFormIsAFixedPointAndRenders) {
  std::size_t stored_forms = 0;
  std::size_t float_drifts = 0;
  for (const FileListVector& vector : committed_filelist_vectors().vectors) {
    if (vector.render) continue;
    auto first = call_coerce(vector.input);
    if (first.error) continue;
    ++stored_forms;
    const std::string& stored = first.coerced.value_or("");
    auto second = call_coerce(stored);
    ASSERT_TRUE(second.coerced) << "vector " << vector.id << ": " << second.error.value_or("");
    if (*second.coerced != stored) {
      ++float_drifts;
      json::Arena arena;
      auto before = json::parse_json_text(stored, arena);
      auto after = json::parse_json_text(*second.coerced, arena);
      ASSERT_TRUE(before.ok() && after.ok());
      EXPECT_TRUE(equal_but_for_float_rounding(before.value(), after.value()))
          << "vector " << vector.id << " [" << vector.tag << "]\n  stored   " << stored
          << "\n  coerced  " << *second.coerced;
    }
    auto rendered = call_render(stored, "en");
    EXPECT_FALSE(rendered.error) << "vector " << vector.id << ": " << rendered.error.value_or("");
  }
  EXPECT_GT(stored_forms, 500u);
  std::cout << stored_forms << " stored forms, " << float_drifts
            << " with a float that moved on reading\n";
}

}  // namespace
}  // namespace vespatil::filelist
