// Properties shared by the fuzz targets. A failed property prints what went
// wrong and aborts, so that libFuzzer records the input as a crash.
#pragma once

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "json/arena.h"
#include "json/error.h"
#include "json/number_text.h"
#include "json/output_buffer.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/value.h"
#include "json/writer.h"
#include "tests/support/record_shape.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil::fuzz {

[[noreturn]] inline void property_failed(const char* property, std::string_view detail = {}) {
  std::fprintf(stderr, "PROPERTY FAILED: %s\n", property);
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void require(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) property_failed(property, detail);
}

using testing::slot_text;

inline bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> leads) {
  for (std::string_view lead : leads) {
    if (text.starts_with(lead) && text.size() > lead.size()) return true;
  }
  return false;
}

// The shape of a record, given the fault that tests/support/record_shape.h
// found in it (null for none), and its error text in UTF-8. Returns whether
// the record is a success.
inline bool check_record(const char* fault, const std::uint8_t* error, std::size_t error_len) {
  if (fault != nullptr) property_failed(fault);
  if (error == nullptr) return true;
  require(json::is_valid_utf8(slot_text(error, error_len)), "error text is UTF-8");
  return false;
}

inline bool check_coerce_record(const CoerceResult& result) {
  return check_record(testing::coerce_record_fault(result), result.error, result.error_len);
}

inline bool check_render_record(const RenderDisplayResult& result) {
  return check_record(testing::render_record_fault(result), result.error, result.error_len);
}

// The reader's float procedure, rebuilt independently for the texts that the
// writer produces (at most 17 significant digits): the significand converted
// to the nearest double, then scaled by the doubles nearest to powers of ten
// (taken from strtod here, not from the reader's table).
class ReferenceFloatReader {
 public:
  ReferenceFloatReader() {
    char text[16];
    for (int exponent = 0; exponent <= 308; ++exponent) {
      std::snprintf(text, sizeof text, "1e%d", exponent);
      powers_[exponent] = std::strtod(text, nullptr);
    }
  }

  // `text` is a number_text of a float. False when the procedure fails.
  bool read(std::string_view text, double& result) const {
    std::size_t at = 0;
    bool negative = at < text.size() && text[at] == '-';
    if (negative) ++at;
    std::uint64_t significand = 0;
    long exponent = 0;
    bool fraction = false;
    for (; at < text.size() && text[at] != 'e'; ++at) {
      if (text[at] == '.') {
        fraction = true;
        continue;
      }
      require(text[at] >= '0' && text[at] <= '9', "float text has only digits, point, exponent");
      require(significand <= (UINT64_MAX - 9) / 10, "float text has at most 19 digits");
      significand = significand * 10 + static_cast<unsigned>(text[at] - '0');
      if (fraction) --exponent;
    }
    if (at < text.size())
      exponent += std::strtol(std::string(text.substr(at + 1)).c_str(), nullptr, 10);
    double x = static_cast<double>(significand);
    while (exponent > 308 || exponent < -308) {
      if (x == 0) {
        result = negative ? -0.0 : 0.0;
        return true;
      }
      if (exponent > 0) return false;
      x /= powers_[308];
      exponent += 308;
    }
    x = exponent >= 0 ? x * powers_[exponent] : x / powers_[-exponent];
    if (std::isinf(x)) return false;
    result = negative ? -x : x;
    return true;
  }

 private:
  double powers_[309];
};

inline const ReferenceFloatReader& reference_float_reader() {
  static const ReferenceFloatReader reader;
  return reader;
}

inline std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

struct RereadComparison {
  std::size_t floats = 0;
  std::size_t floats_moved = 0;
};

// `after` is what the reader made of the writer's text of `before`. Everything
// but floats must come back exactly. A float d comes back as the reader's
// procedure applied to number_text(d): d itself when that procedure happens to
// land on it, otherwise a neighbour. The writer's digits must still name d
// exactly under nearest rounding (strtod).
inline void compare_reread(const json::JsonValue& before, const json::JsonValue& after,
                           RereadComparison& comparison) {
  using json::JsonKind;
  require(before.kind() == after.kind(), "reread: same kind");
  switch (before.kind()) {
    case JsonKind::null:
      return;
    case JsonKind::boolean:
      require(before.as_boolean() == after.as_boolean(), "reread: same boolean");
      return;
    case JsonKind::string:
      require(before.as_string() == after.as_string(), "reread: same string");
      return;
    case JsonKind::array: {
      auto first = before.as_array();
      auto second = after.as_array();
      require(first.size() == second.size(), "reread: same element count");
      for (std::size_t i = 0; i < first.size(); ++i)
        compare_reread(first[i], second[i], comparison);
      return;
    }
    case JsonKind::object: {
      auto first = before.as_object().members();
      auto second = after.as_object().members();
      require(first.size() == second.size(), "reread: same member count");
      for (std::size_t i = 0; i < first.size(); ++i) {
        require(first[i].key == second[i].key, "reread: same keys in the same order");
        compare_reread(first[i].value, second[i].value, comparison);
      }
      return;
    }
    case JsonKind::number:
      break;
  }
  json::JsonNumber first = before.as_number();
  json::JsonNumber second = after.as_number();
  require(first.representation() == second.representation(), "reread: same number representation");
  if (!first.is_double()) {
    require(first.raw_bits() == second.raw_bits(), "reread: same integer");
    return;
  }
  std::string text = json::number_text(first);
  require(bits_of(std::strtod(text.c_str(), nullptr)) == bits_of(first.as_double()),
          "number_text of a float reads back to the same double under nearest rounding", text);
  double expected = 0;
  require(reference_float_reader().read(text, expected),
          "the writer's text of a float is readable by the reader's procedure", text);
  if (bits_of(expected) != bits_of(second.as_double())) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "text %s: reader gave %.17g, procedure gives %.17g",
                  text.c_str(), second.as_double(), expected);
    property_failed("reread: a float reads back as the reader's procedure defines", detail);
  }
  ++comparison.floats;
  if (bits_of(second.as_double()) != bits_of(first.as_double())) ++comparison.floats_moved;
}

inline std::string write_compact(const json::JsonValue& value) {
  json::OutputBuffer out;
  json::write_json_compact(value, out);
  return std::string(out.view());
}

// The same text with a blank before each key's colon: a key written so is no
// longer the token that the readers' fast key match recognises, so every key
// of it goes through the general key read.
inline std::string with_spaced_keys(std::string_view compact) {
  std::string spaced;
  spaced.reserve(compact.size() + compact.size() / 4);
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    char byte = compact[i];
    if (in_string) {
      if (byte == '\\') {
        spaced += byte;
        byte = compact[++i];
      } else if (byte == '"') {
        in_string = false;
      }
    } else if (byte == '"') {
      in_string = true;
    } else if (byte == ':') {
      spaced += ' ';
    }
    spaced += byte;
  }
  return spaced;
}

// `before` is a compact text made by the writer and `after` the writer's text
// of what the reader made of it. They must agree byte for byte, except that
// each float token t of `before` becomes number_text(procedure(t)).
inline void check_texts_agree_up_to_floats(std::string_view before, std::string_view after) {
  auto is_number_byte = [](char byte) {
    return (byte >= '0' && byte <= '9') || byte == '-' || byte == '+' || byte == '.' ||
           byte == 'e' || byte == 'E';
  };
  std::size_t i = 0;
  std::size_t j = 0;
  bool in_string = false;
  while (i < before.size() && j < after.size()) {
    char byte = before[i];
    if (!in_string && (byte == '-' || (byte >= '0' && byte <= '9'))) {
      std::size_t end_i = i;
      while (end_i < before.size() && is_number_byte(before[end_i])) ++end_i;
      std::size_t end_j = j;
      while (end_j < after.size() && is_number_byte(after[end_j])) ++end_j;
      std::string_view token = before.substr(i, end_i - i);
      std::string_view token_after = after.substr(j, end_j - j);
      if (token.find_first_of(".eE") == std::string_view::npos) {
        require(token == token_after, "rewrite: integers come back unchanged", token);
      } else {
        double expected = 0;
        require(reference_float_reader().read(token, expected),
                "rewrite: the writer's float text is readable", token);
        std::string expected_text =
            json::number_text(json::JsonNumber::from_finite_double(expected));
        require(
            token_after == expected_text,
            "rewrite: a float comes back as the reader's procedure reads its text",
            std::string(token) + " -> " + std::string(token_after) + ", expected " + expected_text);
      }
      i = end_i;
      j = end_j;
      continue;
    }
    require(byte == after[j], "rewrite: the texts agree outside float tokens",
            before.substr(0, i + 1));
    if (in_string) {
      if (byte == '\\') {
        ++i;
        ++j;
        require(i < before.size() && j < after.size() && before[i] == after[j],
                "rewrite: escapes agree");
      } else if (byte == '"') {
        in_string = false;
      }
    } else if (byte == '"') {
      in_string = true;
    }
    ++i;
    ++j;
  }
  require(i == before.size() && j == after.size(), "rewrite: the texts end together");
}

// `first_text` is the writer's text of `first`. Reads it and writes it again:
// the second text equals the first exactly unless a float moved, and even
// then the two agree as compare_reread and check_texts_agree_up_to_floats
// state. Returns the second text.
inline std::string check_rewrite_is_stable(std::string_view first_text,
                                           const json::JsonValue& first) {
  json::Arena arena;
  json::Result<json::JsonValue> second = json::parse_json_text(first_text, arena);
  if (!second) {
    property_failed("the writer's output reads", json::error_text(second.error()));
  }
  RereadComparison comparison;
  compare_reread(first, second.value(), comparison);
  std::string second_text = write_compact(second.value());
  check_texts_agree_up_to_floats(first_text, second_text);
  if (comparison.floats_moved == 0) {
    require(second_text == first_text, "write(read(write(v))) equals write(v) when no float moved");
  }
  return second_text;
}

}  // namespace vespatil::fuzz
