/*
 * Sorts members into unique ascending keys, the order the binary search in find relies on, and
 * turns non-finite doubles into null.
 */
#include "json/value.h"

#include <algorithm>
#include <cmath>

namespace vespatil::json {

const JsonValue* JsonObject::find(std::string_view key) const noexcept {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember& member, std::string_view wanted) {
                               return key_less(member.key, wanted);
                             });
  // The search stops at the first key not less than the wanted one: with keys "a" and "c", looking
  // for "b" lands on "c", hence the equality test.
  if (it == members_.end() || it->key != key) return nullptr;
  return &it->value;
}

JsonObject make_object(std::span<JsonMember> members, Arena& arena) {
  auto key_of = [](const JsonMember& member) { return member.key; };
  if (keys_strictly_ascending(members.data(), members.size(), key_of)) {
    return JsonObject::from_sorted_unique(members);
  }
  Arena::Mark before_scratch = arena.mark();
  auto* scratch = arena.allocate_array<JsonMember>(members.size());
  std::size_t kept = sort_keep_last(members.data(), members.size(), scratch, key_of);
  // Only the sort needs the scratch; the returned object views the front of `members`, which was
  // allocated before the mark if it came from this arena.
  arena.rewind(before_scratch);
  return JsonObject::from_sorted_unique(members.first(kept));
}

JsonValue json_from_double(double value) noexcept {
  if (!std::isfinite(value)) return JsonValue::null();
  return JsonValue::number(JsonNumber::from_finite_double(value));
}

}  // namespace vespatil::json
