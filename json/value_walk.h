// A walk over a value and everything nested in it, in text order, for the
// pieces that turn a value into text. It keeps the open containers on a stack
// of its own rather than the call stack: values built in code may nest far
// deeper than any read text, and the walk must not run out of call stack.
#pragma once

#include <cstddef>
#include <span>

#include "json/scratch_stack.h"
#include "json/value.h"

namespace vespatil::json {

// Calls, in text order:
//   visitor.scalar(value)      for a null, boolean, number or string;
//   visitor.open(kind)         where an array or object begins (kind is
//                              JsonKind::array or JsonKind::object);
//   visitor.key(key)           before each member's value;
//   visitor.separator()        between two elements or members;
//   visitor.close(kind)        where an array or object ends.
// Throws std::bad_alloc when the stack cannot grow, and whatever the visitor
// throws.
template <class Visitor>
void walk_value(const JsonValue& root, Visitor& visitor) {
  // An array or object with some of its elements or members still to come.
  struct Open {
    const JsonValue* element;  // in an array: the element being walked
    const JsonMember* member;  // in an object: the member being walked, else null
    std::size_t remaining;     // elements or members from the current one on
  };
  // Enough for any value that was read; deeper ones spill to the heap.
  ScratchStack<Open, 128> open;

  const JsonValue* value = &root;
  for (;;) {
    JsonKind kind = value->kind();
    if (kind == JsonKind::array) {
      visitor.open(kind);
      std::span<const JsonValue> elements = value->as_array();
      if (!elements.empty()) {
        open.push_back({elements.data(), nullptr, elements.size()});
        value = elements.data();
        continue;
      }
      visitor.close(kind);
    } else if (kind == JsonKind::object) {
      visitor.open(kind);
      JsonObject object = value->as_object();
      if (!object.empty()) {
        const JsonMember* member = object.members().data();
        open.push_back({nullptr, member, object.size()});
        visitor.key(member->key);
        value = &member->value;
        continue;
      }
      visitor.close(kind);
    } else {
      visitor.scalar(*value);
    }

    // `value` is complete: on to the next element or member, closing each
    // container that this completes.
    for (;;) {
      std::size_t depth = open.size();
      if (depth == 0) return;
      Open& top = open.data()[depth - 1];
      if (--top.remaining == 0) {
        visitor.close(top.member != nullptr ? JsonKind::object : JsonKind::array);
        open.truncate(depth - 1);
        continue;
      }
      visitor.separator();
      if (top.member != nullptr) {
        ++top.member;
        visitor.key(top.member->key);
        value = &top.member->value;
      } else {
        value = ++top.element;
      }
      break;
    }
  }
}

}  // namespace vespatil::json
