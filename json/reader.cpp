#include "json/reader.h"

#include <cstring>

#include "json/key_order.h"
#include "json/scratch_stack.h"

namespace vespatil::json {

namespace {

// Builds values from the scanner's steps with a stack of the containers
// still open, so that deep nesting costs heap room, not call frames.
class ValueBuilder {
 public:
  explicit ValueBuilder(Arena& arena) noexcept
      : arena_(arena),
        elements_(arena.storage()),
        members_(arena.storage()),
        open_(arena.storage()) {}

  JsonValue read(Scanner& scanner) {
    while (true) {
      JsonValue value;
      // At a value: a scalar is read whole, a container is opened.
      switch (scanner.peek_kind()) {
        case JsonKind::string:
          value = JsonValue::string(scanner.read_string(arena_));
          break;
        case JsonKind::number:
          value = JsonValue::number(scanner.read_number());
          break;
        case JsonKind::boolean:
          value = JsonValue::boolean(scanner.read_boolean());
          break;
        case JsonKind::null:
          scanner.read_null();
          break;
        case JsonKind::array:
          if (scanner.begin_array()) {
            open_.push_back({elements_.size(), {}, false});
            continue;
          }
          value = JsonValue::array({});
          break;
        case JsonKind::object:
          if (scanner.begin_object()) {
            std::string_view key = scanner.read_key(arena_);
            open_.push_back({members_.size(), key, true});
            continue;
          }
          value = JsonValue::object(JsonObject());
          break;
      }
      if (scanner.failed()) return {};
      // After a value: it goes into the innermost open container, which is
      // finished in turn when it ends there.
      while (true) {
        if (open_.size() == 0) return value;
        Open& container = open_.data()[open_.size() - 1];
        if (!container.object) {
          elements_.push_back(value);
          if (scanner.more_elements()) break;
          if (scanner.failed()) return {};
          value = finish_array(container.base);
        } else {
          JsonMember& member = members_.push_slot();
          member.key = container.key;
          member.value = value;
          if (scanner.more_members()) {
            container.key = scanner.read_key(arena_);
            if (scanner.failed()) return {};
            break;
          }
          if (scanner.failed()) return {};
          value = JsonValue::object(finish_object(container.base));
        }
        open_.truncate(open_.size() - 1);
      }
    }
  }

 private:
  struct Open {
    std::size_t base;      // first element or member of this container
    std::string_view key;  // of the member being read, in an object
    bool object;
  };

  // Moves the elements from `base` up into an exactly sized arena array.
  JsonValue finish_array(std::size_t base) {
    std::size_t count = elements_.size() - base;
    auto* elements = arena_.allocate_array<JsonValue>(count);
    std::memcpy(static_cast<void*>(elements), elements_.data() + base, count * sizeof(JsonValue));
    elements_.truncate(base);
    return JsonValue::array({elements, count});
  }

  // Moves the members from `base` up into an exactly sized arena array, in
  // key order with the last of each repeated key kept.
  JsonObject finish_object(std::size_t base) {
    std::size_t count = members_.size() - base;
    JsonMember* collected = members_.data() + base;
    auto* members = arena_.allocate_array<JsonMember>(count);
    std::memcpy(static_cast<void*>(members), collected, count * sizeof(JsonMember));
    members_.truncate(base);
    // The collected members are free now: they serve as the sort's scratch.
    std::size_t kept = sort_keep_last(members, count, collected,
                                      [](const JsonMember& member) { return member.key; });
    if (kept != count) arena_.shrink_last_allocation(reinterpret_cast<char*>(members + kept));
    return JsonObject::from_sorted_unique({members, kept});
  }

  Arena& arena_;
  // Elements and members of the containers still open, innermost on top.
  ScratchStack<JsonValue, 64> elements_;
  ScratchStack<JsonMember, 32> members_;
  ScratchStack<Open, 16> open_;
};

}  // namespace

JsonValue read_json_value(Scanner& scanner, Arena& arena) {
  ValueBuilder builder(arena);
  return builder.read(scanner);
}

Result<JsonValue> parse_json_text(std::string_view text, Arena& arena) {
  Arena::Mark start = arena.mark();
  Scanner scanner(text);
  scanner.skip_whitespace();
  JsonValue value = read_json_value(scanner, arena);
  scanner.expect_end();
  if (!scanner.failed()) return value;
  // Nothing of a failed read survives.
  arena.rewind(start);
  return scanner.error();
}

}  // namespace vespatil::json
