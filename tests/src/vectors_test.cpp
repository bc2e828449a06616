// Runs every case of the file-list vectors (tests/data/vectors) through the two
// entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "tests/src/entry_calls.h"

namespace vespatil::filelist {
namespace {

using testing::call_coerce;
using testing::call_render;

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

std::optional<std::string> decode_base64(std::string_view text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      int value = sextet(c);
      if (value < 0 || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<char>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xff));
    if (padding < 1) bytes.push_back(static_cast<char>(group & 0xff));
  }
  return bytes;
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

struct Vector {
  std::uint64_t id = 0;
  std::string tag;
  std::string op;
  std::string input;
  std::optional<std::string> language;
  bool expect_ok = false;
  std::string expect_text;
};

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

std::string_view string_member(json::JsonObject object, std::string_view key) {
  const json::JsonValue* value = object.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string_view();
}

// Fails the test (and returns nothing) for a line that does not have the
// documented shape.
std::optional<Vector> parse_vector(std::string_view line, std::size_t line_number) {
  json::Arena arena;
  if (!json::is_valid_utf8(line)) {
    ADD_FAILURE() << "line " << line_number << " is not UTF-8";
    return std::nullopt;
  }
  auto parsed = json::parse_json_text(line, arena);
  if (!parsed || !parsed.value().is_object()) {
    ADD_FAILURE() << "line " << line_number << " is not a JSON object";
    return std::nullopt;
  }
  json::JsonObject object = parsed.value().as_object();
  Vector vector;
  const json::JsonValue* id = object.find("id");
  const json::JsonValue* expect = object.find("expect");
  auto input = decode_base64(string_member(object, "input"));
  if (id == nullptr || !id->is_number() || !id->as_number().is_unsigned() || expect == nullptr ||
      !expect->is_object() || !input) {
    ADD_FAILURE() << "line " << line_number << " lacks id, expect or a base64 input";
    return std::nullopt;
  }
  vector.id = id->as_number().as_unsigned();
  vector.tag = string_member(object, "tag");
  vector.op = string_member(object, "op");
  vector.input = *input;
  if (const json::JsonValue* language = object.find("lang");
      language != nullptr && language->is_string()) {
    auto decoded = decode_base64(language->as_string());
    if (!decoded) {
      ADD_FAILURE() << "vector " << vector.id << ": lang is not base64";
      return std::nullopt;
    }
    vector.language = *decoded;
  }
  json::JsonObject expected = expect->as_object();
  const json::JsonValue* ok = expected.find("ok");
  const json::JsonValue* error = expected.find("error");
  if ((ok != nullptr) == (error != nullptr)) {
    ADD_FAILURE() << "vector " << vector.id << ": expect needs exactly one of ok and error";
    return std::nullopt;
  }
  vector.expect_ok = ok != nullptr;
  vector.expect_text = (ok != nullptr ? ok : error)->as_string();
  return vector;
}

std::vector<Vector> load_vectors() {
  std::string contents =
      read_file(std::string(VESPATIL_TEST_DATA_DIR) + "/vectors/filelist-vectors.jsonl");
  std::vector<Vector> vectors;
  std::size_t line_number = 0;
  // Split on line feeds only: texts may hold U+2028 and the like.
  for (std::size_t start = 0; start < contents.size();) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    ++line_number;
    std::string_view line(contents.data() + start, end - start);
    if (!line.empty()) {
      if (auto vector = parse_vector(line, line_number)) vectors.push_back(std::move(*vector));
    }
    start = end + 1;
  }
  return vectors;
}

struct Outcome {
  bool ok = false;
  std::string text;
};

Outcome run(const Vector& vector) {
  if (vector.op == "coerce") {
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

const std::vector<Vector>& vectors_once() {
  static const std::vector<Vector> vectors = load_vectors();
  return vectors;
}

TEST(FileListVectors, EveryCaseGivesTheExpectedRecord) {
  const std::vector<Vector>& vectors = vectors_once();
  ASSERT_GT(vectors.size(), 4000u) << "the vector file was not found or not read";
  std::size_t mismatches = 0;
  std::size_t disagreements_met = 0;
  for (const Vector& vector : vectors) {
    ASSERT_TRUE(vector.op == "coerce" || vector.op == "render") << "vector " << vector.id;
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
  for (const Vector& vector : vectors_once()) {
    if (vector.op != "coerce") continue;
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
