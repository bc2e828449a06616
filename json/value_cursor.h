// Steps through a JsonValue the way a Scanner steps through text, with the
// same methods, so that a reader written against the scanner's steps reads a
// value built in code exactly as it holds it (no float goes through text and
// back). A value is always well formed, so the cursor has no JSON errors.
//
// Its user bounds how many containers are open at once (`MaxOpen`), which is
// what a reader opens, not how deep the value nests: a reader takes a deeper
// value whole or skips it. Opening one more is a fault of the reader, and
// throws std::logic_error, which the entry guard reports as an internal fault.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "json/arena.h"
#include "json/error.h"
#include "json/scanner.h"
#include "json/value.h"

namespace vespatil::json {

template <std::size_t MaxOpen>
class ValueCursor {
  // An open array or object: its elements or members, and which one is at hand.
  struct Open {
    const JsonValue* elements;
    const JsonMember* members;
    std::size_t count;
    std::size_t index;
  };

 public:
  explicit ValueCursor(const JsonValue& value) noexcept : current_(&value) {}

  bool failed() const noexcept { return false; }
  JsonError error() const { return {}; }

  JsonKind peek_kind() const noexcept { return current_->kind(); }
  bool read_boolean() const noexcept { return current_->as_boolean(); }
  void read_null() const noexcept {}
  JsonNumber read_number() const noexcept { return current_->as_number(); }
  std::string_view read_string(Arena&) const noexcept { return current_->as_string(); }
  void skip_value() const noexcept {}
  // The whole value at the cursor.
  JsonValue take_value(Arena&) const noexcept { return *current_; }

  bool begin_array() {
    std::span<const JsonValue> elements = current_->as_array();
    if (elements.empty()) return false;
    open({elements.data(), nullptr, elements.size(), 0});
    current_ = elements.data();
    return true;
  }
  bool more_elements() noexcept {
    Open& array = open_[depth_ - 1];
    if (++array.index < array.count) {
      current_ = array.elements + array.index;
      return true;
    }
    --depth_;
    return false;
  }

  bool begin_object() {
    JsonObject object = current_->as_object();
    if (object.empty()) return false;
    open({nullptr, object.members().data(), object.size(), 0});
    return true;
  }
  bool more_members() noexcept {
    Open& object = open_[depth_ - 1];
    if (++object.index < object.count) return true;
    --depth_;
    return false;
  }
  std::string_view read_key(Arena&) noexcept {
    const JsonMember& member = current_member();
    current_ = &member.value;
    return member.key;
  }
  void skip_key() noexcept { current_ = &current_member().value; }
  bool match_key_token(const KeyToken& token) noexcept {
    const JsonMember& member = current_member();
    if (member.key != key_of(token)) return false;
    current_ = &member.value;
    return true;
  }
  bool match_key_token_after_comma(const KeyToken& token) noexcept {
    Open& object = open_[depth_ - 1];
    if (object.index + 1 >= object.count || object.members[object.index + 1].key != key_of(token)) {
      return false;
    }
    ++object.index;
    current_ = &object.members[object.index].value;
    return true;
  }

  // A position to come back to, as the scanner's mark is one in the text:
  // the open containers are part of it, since stepping on changes which
  // element or member of each is at hand.
  struct Mark {
    const JsonValue* current;
    std::size_t depth;
    std::array<Open, MaxOpen> open;
  };
  Mark mark() const noexcept { return {current_, depth_, open_}; }
  void rewind(const Mark& mark) noexcept {
    current_ = mark.current;
    depth_ = mark.depth;
    open_ = mark.open;
  }

 private:
  void open(const Open& container) {
    if (depth_ == MaxOpen) {
      throw std::logic_error("ValueCursor: more containers open than its bound");
    }
    open_[depth_++] = container;
  }
  static std::string_view key_of(const KeyToken& token) noexcept {
    return {token.bytes + 1, token.size - 3};  // between the quotes
  }
  const JsonMember& current_member() const noexcept {
    const Open& object = open_[depth_ - 1];
    return object.members[object.index];
  }

  const JsonValue* current_;
  std::array<Open, MaxOpen> open_{};
  std::size_t depth_ = 0;
};

// The whole value at the cursor, as read_json_value gives the value at a
// scanner's cursor.
template <std::size_t MaxOpen>
JsonValue read_json_value(ValueCursor<MaxOpen>& cursor, Arena& arena) {
  return cursor.take_value(arena);
}

}  // namespace vespatil::json
