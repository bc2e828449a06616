// The JSON value model: six kinds, numbers in three representations, objects
// with unique keys in ascending byte order.
//
// A JsonValue is a 16-byte handle. Strings, elements and members are not owned
// by the value itself but by whoever made them: the text that was read (for
// strings without escapes) and the Arena of that read or conversion. A value
// therefore lives as long as both of those, and copying it is a shallow copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "json/arena.h"
#include "json/key_order.h"

namespace vespatil::json {

enum class JsonKind : std::uint8_t { null, boolean, number, string, array, object };

// A non-negative integer, a negative integer or a finite double. Non-negative
// integers are always held as unsigned, whoever builds the number.
class JsonNumber {
 public:
  enum class Representation : std::uint8_t { unsigned_integer, negative_integer, floating };

  static constexpr JsonNumber from_unsigned(std::uint64_t value) noexcept {
    JsonNumber number;
    number.bits_.unsigned_value = value;
    number.representation_ = Representation::unsigned_integer;
    return number;
  }
  static constexpr JsonNumber from_signed(std::int64_t value) noexcept {
    if (value >= 0) return from_unsigned(static_cast<std::uint64_t>(value));
    JsonNumber number;
    number.bits_.signed_value = value;
    number.representation_ = Representation::negative_integer;
    return number;
  }
  // `value` must be finite; json_from_double is the checked way in.
  static constexpr JsonNumber from_finite_double(double value) noexcept {
    JsonNumber number;
    number.bits_.double_value = value;
    number.representation_ = Representation::floating;
    return number;
  }

  constexpr Representation representation() const noexcept { return representation_; }
  constexpr bool is_unsigned() const noexcept {
    return representation_ == Representation::unsigned_integer;
  }
  constexpr bool is_negative_integer() const noexcept {
    return representation_ == Representation::negative_integer;
  }
  constexpr bool is_double() const noexcept { return representation_ == Representation::floating; }

  constexpr std::uint64_t as_unsigned() const noexcept { return bits_.unsigned_value; }
  constexpr std::int64_t as_signed() const noexcept { return bits_.signed_value; }
  constexpr double as_double() const noexcept { return bits_.double_value; }

  // A double read from text that is already the writer's text of it
  // (number_reader.cpp says when): the count of its fraction digits, from
  // which the writer prints it again without searching for its shortest
  // digits. 0 for any other number.
  static constexpr unsigned most_written_fraction_digits = 22;
  static constexpr JsonNumber from_written_double(double value, unsigned fraction_digits) noexcept {
    JsonNumber number = from_finite_double(value);
    number.written_fraction_digits_ = static_cast<std::uint8_t>(fraction_digits);
    return number;
  }
  constexpr unsigned written_fraction_digits() const noexcept { return written_fraction_digits_; }

  // Raw payload, for JsonValue's compact storage.
  constexpr std::uint64_t raw_bits() const noexcept { return bits_.unsigned_value; }
  static constexpr JsonNumber from_raw(std::uint64_t bits, Representation representation,
                                       unsigned written_fraction_digits = 0) noexcept {
    JsonNumber number;
    number.bits_.unsigned_value = bits;
    number.representation_ = representation;
    number.written_fraction_digits_ = static_cast<std::uint8_t>(written_fraction_digits);
    return number;
  }

 private:
  union Bits {
    std::uint64_t unsigned_value;
    std::int64_t signed_value;
    double double_value;
  };
  Bits bits_{0};
  Representation representation_ = Representation::unsigned_integer;
  std::uint8_t written_fraction_digits_ = 0;
};

struct JsonMember;
class JsonObject;

class JsonValue {
 public:
  constexpr JsonValue() noexcept = default;  // null

  static constexpr JsonValue null() noexcept { return JsonValue(); }
  static constexpr JsonValue boolean(bool value) noexcept {
    return JsonValue(Payload{.unsigned_value = value ? 1u : 0u}, JsonKind::boolean, 0);
  }
  static constexpr JsonValue number(JsonNumber number) noexcept {
    return JsonValue(Payload{.unsigned_value = number.raw_bits()}, JsonKind::number,
                     static_cast<std::uint64_t>(number.representation()) |
                         (std::uint64_t{number.written_fraction_digits()} << representation_bits));
  }
  // Does not copy: `text` must outlive the value.
  static JsonValue string(std::string_view text) noexcept {
    return JsonValue(Payload{.text = text.data()}, JsonKind::string, text.size());
  }
  // Does not copy: the elements must outlive the value.
  static JsonValue array(std::span<const JsonValue> elements) noexcept {
    return JsonValue(Payload{.elements = elements.data()}, JsonKind::array, elements.size());
  }
  static JsonValue object(JsonObject object) noexcept;

  constexpr JsonKind kind() const noexcept { return static_cast<JsonKind>(tag_ & kind_mask); }
  constexpr bool is_null() const noexcept { return kind() == JsonKind::null; }
  constexpr bool is_boolean() const noexcept { return kind() == JsonKind::boolean; }
  constexpr bool is_number() const noexcept { return kind() == JsonKind::number; }
  constexpr bool is_string() const noexcept { return kind() == JsonKind::string; }
  constexpr bool is_array() const noexcept { return kind() == JsonKind::array; }
  constexpr bool is_object() const noexcept { return kind() == JsonKind::object; }

  // Each accessor requires the matching kind.
  constexpr bool as_boolean() const noexcept { return payload_.unsigned_value != 0; }
  constexpr JsonNumber as_number() const noexcept {
    return JsonNumber::from_raw(
        payload_.unsigned_value,
        static_cast<JsonNumber::Representation>(size() & ((1u << representation_bits) - 1)),
        static_cast<unsigned>(size() >> representation_bits));
  }
  std::string_view as_string() const noexcept { return {payload_.text, size()}; }
  std::span<const JsonValue> as_array() const noexcept { return {payload_.elements, size()}; }
  JsonObject as_object() const noexcept;

 private:
  union Payload {
    std::uint64_t unsigned_value;
    const char* text;
    const JsonValue* elements;
    const JsonMember* members;
  };
  static constexpr std::uint64_t kind_mask = 0xff;
  static constexpr unsigned size_shift = 8;
  // A number's "size" holds its representation, then its written fraction digits.
  static constexpr unsigned representation_bits = 2;

  constexpr JsonValue(Payload payload, JsonKind kind, std::uint64_t size) noexcept
      : payload_(payload), tag_((size << size_shift) | static_cast<std::uint64_t>(kind)) {}
  // For strings, arrays and objects: the byte, element or member count. For
  // numbers: the representation and the written fraction digits.
  constexpr std::size_t size() const noexcept {
    return static_cast<std::size_t>(tag_ >> size_shift);
  }

  Payload payload_{.unsigned_value = 0};
  std::uint64_t tag_ = 0;
};

static_assert(sizeof(JsonValue) == 16);

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

// A view of an object's members: unique keys in ascending order of their
// UTF-8 bytes compared as unsigned bytes (a prefix sorts first).
class JsonObject {
 public:
  constexpr JsonObject() noexcept = default;

  // `members` must already be sorted and free of repeated keys; make_object
  // establishes that for members in any order. Does not copy.
  static constexpr JsonObject from_sorted_unique(std::span<const JsonMember> members) noexcept {
    return JsonObject(members);
  }

  constexpr std::span<const JsonMember> members() const noexcept { return members_; }
  constexpr std::size_t size() const noexcept { return members_.size(); }
  constexpr bool empty() const noexcept { return members_.empty(); }
  constexpr auto begin() const noexcept { return members_.begin(); }
  constexpr auto end() const noexcept { return members_.end(); }

  // Binary search; null when the key is absent.
  const JsonValue* find(std::string_view key) const noexcept;

 private:
  constexpr explicit JsonObject(std::span<const JsonMember> members) noexcept : members_(members) {}
  std::span<const JsonMember> members_;
};

inline JsonValue JsonValue::object(JsonObject object) noexcept {
  return JsonValue(Payload{.members = object.members().data()}, JsonKind::object, object.size());
}

inline JsonObject JsonValue::as_object() const noexcept {
  return JsonObject::from_sorted_unique({payload_.members, size()});
}

// Orders `members` (given in insertion order) by key, keeping only the last
// member of each repeated key, and returns the object over the resulting
// prefix. Members already in order cost one pass and no memory; others need
// scratch room for the sort, which is taken from `arena` and given back
// before returning. Throws what the arena throws when it has no room.
JsonObject make_object(std::span<JsonMember> members, Arena& arena);

// A finite double becomes a number; NaN and the infinities become null.
JsonValue json_from_double(double value) noexcept;

}  // namespace vespatil::json
