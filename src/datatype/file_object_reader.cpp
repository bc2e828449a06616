// The walk over a file object: each member matched as its key's token in
// table order while a stored form's order holds, one loop over keys after
// the first key out of place, extra fields kept or skipped, and the first
// broken rule in key order reported.
#include "src/datatype/file_object_reader.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "json/key_order.h"
#include "json/scratch_stack.h"
#include "json/value_tape.h"
#include "src/datatype/file_list_messages.h"
#include "src/datatype/file_object_schema.h"
#include "src/datatype/localized_text_reader.h"
#include "src/datatype/member_rules.h"

namespace vespatil::filelist {

namespace {

// The one localized map that a display name needs.
constexpr std::size_t title_key = key_index("title");

// How a read keeps what it reads. A stored read keeps every member and the
// extra fields.
struct StoredRead {
  static constexpr bool keeps_extra_fields = true;
  static constexpr bool matches_null_tokens = false;

  bool read_map(MemberRules& rules, std::optional<LocalizedMap>& target, bool /*shown*/) {
    LocalizedMap map;
    if (RuleFailure failure = read_localized_entries(rules, map)) return rules.broken(failure);
    target = map;
    return true;
  }
  template <class Field>
  void take_null(std::optional<Field>& target, bool /*shown*/) noexcept {
    target.reset();
  }
};

// A read for a display name: localized maps are only checked and the
// title's entries offered to `title`; extra fields are checked and skipped.
// A key that a stored form writes with null is matched with its null in one
// step: stored forms are what a display name is read from, and a client's
// value seldom holds such members.
struct DisplayRead {
  TitleChoice& title;
  static constexpr bool keeps_extra_fields = false;
  static constexpr bool matches_null_tokens = true;

  bool read_map(MemberRules& rules, std::optional<LocalizedMap>& target, bool shown) {
    target = LocalizedMap();
    return check_localized_map(rules, shown ? &title : nullptr);
  }
  // Null leaves the member absent, and a title that is null offers no text.
  template <class Field>
  void take_null(std::optional<Field>& target, bool shown) noexcept {
    target.reset();
    if constexpr (std::is_same_v<Field, LocalizedMap>) {
      if (shown) title.clear();
    }
  }
};

// Reads the value of named member number `Key` into `item`.
template <std::size_t Key, class Policy>
bool read_named_member(MemberRules& rules, Policy& policy, FileListItem& item) {
  auto& field = named_member(item, NamedKey<Key>{});
  if constexpr (std::is_same_v<NamedField<Key>, std::optional<LocalizedMap>>) {
    json::Scanner& scanner = rules.scanner();
    json::JsonKind kind = scanner.peek_kind();
    if (kind == json::JsonKind::null) {
      scanner.read_null();
      policy.take_null(field, Key == title_key);
      return true;
    }
    if (kind != json::JsonKind::object) {
      return rules.broken(RuleFailure::type(rules.found(kind), messages::expected_map));
    }
    return policy.read_map(rules, field, Key == title_key);
  } else {
    return rules.read(field);
  }
}

// The same for a member number known only at run time: one small function
// per key, each handing its member to the read for the member's type, so
// that a walk over the keys is one loop.
template <class Policy>
using MemberRead = bool (*)(MemberRules&, Policy&, FileListItem&);

template <class Policy>
inline constexpr std::array<MemberRead<Policy>, named_key_count> member_reads = [] {
  std::array<MemberRead<Policy>, named_key_count> reads{};
  for_each_named_key(
      [&]<std::size_t Key>(NamedKey<Key>) { reads[Key] = &read_named_member<Key, Policy>; });
  return reads;
}();

// Reads the members of an object, named ones straight into the item by the
// table of reads, each an out-of-line step, which keeps the code that runs
// for every object small.
template <class Policy>
[[gnu::flatten]] std::optional<json::JsonError> read_object(json::Scanner& scanner,
                                                            json::Arena& arena, Policy policy,
                                                            FileListItem& item) {
  if (!scanner.begin_object()) return std::nullopt;
  MemberRules rules(scanner, arena);
  RuleFailures<named_key_count> failures;
  // The extra fields' members, and the tape of their keys and values.
  json::ScratchStack<json::TapeMember, 16> extras(arena.storage());
  json::TapeStack tape(arena.storage());

  // The named key of the member at the cursor, named key `expected` (none
  // when it is named_key_count) tried first as its token; extra fields met
  // on the way are kept or skipped.
  // False when the object ends first, or on a JSON error. Only met where a
  // key is not the expected token.
  auto next_named_key = [&](std::size_t expected, std::size_t & key) __attribute__((noinline)) {
    while (true) {
      if (expected < named_key_count && scanner.match_key_token(named_key_tokens[expected])) {
        key = expected;
        return true;
      }
      const char* at = scanner.cursor();
      std::string_view text;
      if (int named = scanner.read_key_of(named_key_token_set, arena, text); named >= 0) {
        key = static_cast<std::size_t>(named);
        return true;
      }
      if (scanner.failed()) return false;
      if constexpr (Policy::keeps_extra_fields) {
        extras.push_back({text, tape.size()});
        json::push_tape_key(tape, text, at);
        json::read_tape_value(scanner, arena, tape);
      } else {
        scanner.skip_value();
      }
      if (!scanner.more_members()) return false;
    }
  };

  // After a member's value that the next key's token does not follow.
  auto next_named_key_after_member = [&](std::size_t expected, std::size_t & key)
      __attribute__((noinline)) {
    return scanner.more_members() && next_named_key(expected, key);
  };

  std::size_t key = 0;
  bool done = !scanner.match_key_token(named_key_tokens[0]) && !next_named_key(0, key);
  // A stored form lists the named keys in table order, each written as its
  // token, with the extra fields between them: while the keys come in that
  // order each is matched as its token and read by the read for its type.
  if (!done && key == 0) {
    bool taken_as_null = false;
    for_each_named_key([&]<std::size_t Key>(NamedKey<Key>) {
      if constexpr (Policy::matches_null_tokens && takes_null<Key>) {
        if (taken_as_null) {
          policy.take_null(named_member(item, NamedKey<Key>{}), Key == title_key);
          failures.clear(Key);
          taken_as_null = false;
        } else {
          failures.record(Key, read_named_member<Key>(rules, policy, item), rules.failure());
        }
      } else {
        failures.record(Key, read_named_member<Key>(rules, policy, item), rules.failure());
      }
      if constexpr (Key + 1 < named_key_count) {
        if constexpr (Policy::matches_null_tokens && takes_null<Key + 1>) {
          if (named_null_tokens[Key + 1].size != 0 &&
              scanner.match_key_token_after_comma(named_null_tokens[Key + 1])) {
            taken_as_null = true;
            return true;
          }
        }
        if (scanner.match_key_token_after_comma(named_key_tokens[Key + 1])) return true;
      }
      done = !next_named_key_after_member(Key + 1, key);
      return !done && key == Key + 1;
    });
  }
  constexpr const auto& reads = member_reads<Policy>;
  // Any other order: repeats, and keys out of place, each looked up once in
  // the set, with no next key in table order expected.
  while (!done) {
    failures.record(key, reads[key](rules, policy, item), rules.failure());
    done = !next_named_key_after_member(named_key_count, key);
  }
  if (scanner.failed()) return std::nullopt;
  if (RuleFailure failure = failures.first()) return failure.to_error();
  if (Policy::keeps_extra_fields && extras.size() != 0) {
    std::size_t count = extras.size();
    auto* members = arena.allocate_array<json::TapeMember>(count);
    std::memcpy(static_cast<void*>(members), extras.data(), count * sizeof(json::TapeMember));
    count = json::sort_keep_last(members, count, extras.data(),
                                 [](const json::TapeMember& member) { return member.key; });
    auto* entries = arena.allocate_array<json::TapeEntry>(tape.size());
    std::memcpy(static_cast<void*>(entries), tape.data(), tape.size() * sizeof(json::TapeEntry));
    item.extra_tape = {{entries, tape.size()}, {members, count}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<json::JsonError> read_file_object(json::Scanner& scanner, json::Arena& arena,
                                                FileListItem& item) {
  return read_object(scanner, arena, StoredRead{}, item);
}

void take_own_extra_fields(json::JsonObject object, json::Arena& arena, FileListItem& item) {
  if (item.extra_tape.empty()) return;
  item.extra_tape = {};
  std::span<const json::JsonMember> members = object.members();
  auto* kept = arena.allocate_array<json::JsonMember>(members.size());
  std::size_t count = 0;
  for (const json::JsonMember& member : members) {
    if (named_key_token_set.index_of(member.key) < 0) kept[count++] = member;
  }
  item.extra_fields = {kept, count};
}

std::optional<json::JsonError> read_file_object_for_display(json::Scanner& scanner,
                                                            json::Arena& arena, TitleChoice& title,
                                                            FileListItem& item) {
  item.name = {};
  item.file_id.reset();
  return read_object(scanner, arena, DisplayRead{title}, item);
}

}  // namespace vespatil::filelist
