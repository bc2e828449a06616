#include "json/value.h"

#include <algorithm>
#include <cmath>

namespace vespatil::json {

const JsonValue* JsonObject::find(std::string_view key) const noexcept {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember& member, std::string_view wanted) {
                               return key_less(member.key, wanted);
                             });
  if (it == members_.end() || it->key != key) return nullptr;
  return &it->value;
}

JsonObject make_object(std::span<JsonMember> members) {
  bool strictly_ascending = true;
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!key_less(members[i - 1].key, members[i].key)) {
      strictly_ascending = false;
      break;
    }
  }
  if (strictly_ascending) return JsonObject::from_sorted_unique(members);

  // A stable sort keeps repeated keys in insertion order, so the last of each
  // run is the one that wins.
  std::stable_sort(members.begin(), members.end(), [](const JsonMember& a, const JsonMember& b) {
    return key_less(a.key, b.key);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    bool superseded = i + 1 < members.size() && members[i + 1].key == members[i].key;
    if (!superseded) members[kept++] = members[i];
  }
  return JsonObject::from_sorted_unique(members.first(kept));
}

JsonValue json_from_double(double value) noexcept {
  if (!std::isfinite(value)) return JsonValue::null();
  return JsonValue::number(JsonNumber::from_finite_double(value));
}

}  // namespace vespatil::json
