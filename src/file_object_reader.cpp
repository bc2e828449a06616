#include "src/file_object_reader.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "json/key_order.h"
#include "json/reader.h"
#include "json/scratch_stack.h"
#include "json/value_cursor.h"
#include "src/file_object_schema.h"
#include "src/value_description.h"

namespace vespatil::filelist {

namespace {

// A broken rule, kept as what its message needs: a read reports only the
// first in key order, and a later repeat of the key can still replace it.
// Trivially constructible, so that a table of them costs nothing until used.
struct RuleFailure {
  enum class Kind : std::uint8_t { none, invalid_type, invalid_value, invalid_length };
  Kind kind;
  json::JsonValue found;  // the value met (containers without their content)
  std::string_view expected;
  std::size_t count;  // for invalid_length

  static RuleFailure none() noexcept { return {Kind::none, {}, {}, 0}; }
  static RuleFailure type(json::JsonValue found, std::string_view expected) noexcept {
    return {Kind::invalid_type, found, expected, 0};
  }
  static RuleFailure value(json::JsonValue found, std::string_view expected) noexcept {
    return {Kind::invalid_value, found, expected, 0};
  }
  static RuleFailure length(std::size_t count, std::string_view expected) noexcept {
    return {Kind::invalid_length, {}, expected, count};
  }

  explicit operator bool() const noexcept { return kind != Kind::none; }

  json::JsonError to_error() const {
    switch (kind) {
      case Kind::invalid_value:
        return invalid_value(found, expected);
      case Kind::invalid_length:
        return invalid_length(count, expected);
      default:
        return invalid_type(found, expected);
    }
  }
};

std::optional<json::JsonError> error_of(const RuleFailure& failure) {
  if (!failure) return std::nullopt;
  return failure.to_error();
}

// Keeps the broken rules of an object's keys, one slot per key: a repeat of
// a key replaces what the earlier one left, and the first broken key in key
// order is the one reported.
template <std::size_t Keys>
class RuleFailures {
 public:
  void record(std::size_t key, bool kept, const RuleFailure& failure) noexcept {
    if (kept) {
      clear(key);
      return;
    }
    record(key, failure);
  }
  void clear(std::size_t key) noexcept { broken_ &= ~(std::uint32_t{1} << key); }
  // Out of line: every key's read records its outcome, and few break a rule.
  [[gnu::noinline]] void record(std::size_t key, const RuleFailure& failure) noexcept {
    if (key >= Keys) return;
    std::uint32_t bit = std::uint32_t{1} << key;
    if (failure) {
      std::memcpy(static_cast<void*>(&slots_[key * sizeof(RuleFailure)]), &failure,
                  sizeof(RuleFailure));
      broken_ |= bit;
    } else {
      broken_ &= ~bit;
    }
  }
  RuleFailure first() const noexcept {
    if (broken_ == 0) return RuleFailure::none();
    RuleFailure failure;
    std::memcpy(static_cast<void*>(&failure),
                &slots_[static_cast<std::size_t>(std::countr_zero(broken_)) * sizeof(RuleFailure)],
                sizeof(RuleFailure));
    return failure;
  }

 private:
  static_assert(Keys <= 32);
  static_assert(std::is_trivially_copyable_v<RuleFailure>);
  std::uint32_t broken_ = 0;
  // Raw room: only the slots of broken keys are ever written or read.
  alignas(RuleFailure) unsigned char slots_[Keys * sizeof(RuleFailure)];
};

// A localized entry as it is read, before the map's order and repeats are
// settled.
struct PendingEntry {
  LocalizedEntry entry;
  bool broken;
  RuleFailure failure;  // when broken
};

// Reads member values by the rule of their member's type, from a Scanner
// over text or a FileObjectCursor over a value: both step alike. For a
// display name (`ForDisplay`), localized maps are only checked, and the
// title's entries offered to `title`.
template <class Source, bool ForDisplay = false>
class MemberReader {
 public:
  MemberReader(Source& scanner, json::Arena& arena, TitleChoice* title = nullptr) noexcept
      : scanner_(scanner), arena_(arena), title_(title) {}

  static constexpr bool for_display = ForDisplay;

  // The value at the cursor, consumed, as much of it as a message describes.
  [[gnu::noinline]] json::JsonValue found(json::JsonKind kind) {
    switch (kind) {
      case json::JsonKind::string:
        return json::JsonValue::string(scanner_.read_string(arena_));
      case json::JsonKind::number:
        return json::JsonValue::number(scanner_.read_number());
      case json::JsonKind::boolean:
        return json::JsonValue::boolean(scanner_.read_boolean());
      case json::JsonKind::null:
        scanner_.read_null();
        return json::JsonValue::null();
      case json::JsonKind::array:
        scanner_.skip_value();
        return json::JsonValue::array({});
      case json::JsonKind::object:
        scanner_.skip_value();
        return json::JsonValue::object(json::JsonObject());
    }
    return {};
  }

  // Each read of a member's value follows the rule of the member's type:
  // false when the value breaks it, the broken rule in failure().
  bool read(bool& target) {
    json::JsonKind kind = scanner_.peek_kind();
    if (kind == json::JsonKind::boolean) {
      target = scanner_.read_boolean();
      return true;
    }
    return broken(RuleFailure::type(found(kind), "a boolean"));
  }

  bool read(std::string_view& target) {
    json::JsonKind kind = scanner_.peek_kind();
    if (kind == json::JsonKind::string) {
      target = scanner_.read_string(arena_);
      return true;
    }
    return broken(RuleFailure::type(found(kind), "a string"));
  }

  // What null gives a member that takes it: the member is absent, and a
  // title read for a display name offers no text.
  template <class Field>
  void take_null(std::optional<Field>& target, bool shown = false) noexcept {
    target.reset();
    if constexpr (ForDisplay && std::is_same_v<Field, LocalizedMap>) {
      if (shown) title_->clear();
    }
  }

  bool read(std::optional<std::string_view>& target) {
    json::JsonKind kind = scanner_.peek_kind();
    if (kind == json::JsonKind::string) {
      target = scanner_.read_string(arena_);
      return true;
    }
    if (kind == json::JsonKind::null) {
      scanner_.read_null();
      take_null(target);
      return true;
    }
    return broken(RuleFailure::type(found(kind), "a string"));
  }

  bool read(std::optional<std::int64_t>& target) {
    constexpr std::string_view expected = "i64";
    json::JsonKind kind = scanner_.peek_kind();
    if (kind == json::JsonKind::null) {
      scanner_.read_null();
      take_null(target);
      return true;
    }
    if (kind != json::JsonKind::number) return broken(RuleFailure::type(found(kind), expected));
    json::JsonNumber number = scanner_.read_number();
    if (number.is_negative_integer()) {
      target = number.as_signed();
    } else if (number.is_unsigned()) {
      if (number.as_unsigned() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return broken(RuleFailure::value(json::JsonValue::number(number), expected));
      }
      target = static_cast<std::int64_t>(number.as_unsigned());
    } else {
      return broken(RuleFailure::type(json::JsonValue::number(number), expected));
    }
    return true;
  }

  // `shown`: the map is the title, which a display name takes a text from.
  bool read(std::optional<LocalizedMap>& target, bool shown) {
    json::JsonKind kind = scanner_.peek_kind();
    if (kind == json::JsonKind::null) {
      scanner_.read_null();
      take_null(target, shown);
      return true;
    }
    if (kind != json::JsonKind::object) return broken(RuleFailure::type(found(kind), "a map"));
    if constexpr (ForDisplay) return check_map(target, shown ? title_ : nullptr);
    LocalizedMap map;
    RuleFailure failure = read_map(map);
    if (failure) return broken(failure);
    target = map;
    return true;
  }

  const RuleFailure& failure() const noexcept { return failure_; }

  // The same read as one copy per member type, out of line: a reader of
  // which the keys call these stays small.
  template <class Field>
  [[gnu::noinline]] bool read_apart(Field& target) {
    return read(target);
  }

  // Entries in key order, the last of a repeated code kept; the first entry
  // in that order that breaks its rule fails the map.
  [[gnu::noinline]] RuleFailure read_map(LocalizedMap& map) {
    map = LocalizedMap();
    if (!scanner_.begin_object()) return RuleFailure::none();
    json::ScratchStack<PendingEntry, 8> pending(arena_.storage());
    do {
      std::string_view language = scanner_.read_key(arena_);
      if (scanner_.failed()) return RuleFailure::none();
      PendingEntry& entry = pending.push_slot();
      entry.entry.language = language;
      entry.entry.text = LocalizedStringValue();
      entry.broken = !read_localized_string(entry.entry.text);
      if (entry.broken) entry.failure = failure_;
    } while (scanner_.more_members());
    if (scanner_.failed()) return RuleFailure::none();

    PendingEntry* entries = pending.data();
    std::size_t count = pending.size();
    auto language_of = [](const PendingEntry& entry) { return entry.entry.language; };
    if (!json::keys_strictly_ascending(entries, count, language_of)) {
      json::Arena::Mark before_scratch = arena_.mark();
      auto* scratch = arena_.allocate_array<PendingEntry>(count);
      count = json::sort_keep_last(entries, count, scratch, language_of);
      arena_.rewind(before_scratch);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (entries[i].broken) return entries[i].failure;
    }
    auto* kept = arena_.allocate_array<LocalizedEntry>(count);
    for (std::size_t i = 0; i < count; ++i) kept[i] = entries[i].entry;
    map = LocalizedMap::from_sorted_unique({kept, count});
    return RuleFailure::none();
  }

  bool read_localized_string(LocalizedStringValue& text) {
    if constexpr (std::is_same_v<Source, json::Scanner>) {
      // As a stored form writes it: {"direction":…,"value":…}.
      if (scanner_.take_compact_string_pair(direction_token, value_token, text.direction,
                                            text.value)) {
        return true;
      }
    }
    json::JsonKind kind = scanner_.peek_kind();
    if (kind == json::JsonKind::object) return read_text_object(text);
    if (kind == json::JsonKind::array) return read_text_array(text);
    return broken(RuleFailure::type(found(kind), "struct LocalizedStringValue"));
  }

 private:
  // "direction" and "value" must hold strings; other keys are passed over.
  bool read_text_object(LocalizedStringValue& text) {
    if (!scanner_.begin_object()) return true;
    RuleFailures<2> failures;
    // The value of "direction" (0) or "value" (1), at the cursor.
    auto take = [&](std::size_t which) {
      std::string_view& target = which == 0 ? text.direction : text.value;
      json::JsonKind kind = scanner_.peek_kind();
      if (kind == json::JsonKind::string) {
        target = scanner_.read_string(arena_);
        failures.clear(which);
      } else {
        failures.record(which, RuleFailure::type(found(kind), "a string"));
      }
    };
    auto result = [&] {
      RuleFailure failure = failures.first();
      return failure ? broken(failure) : true;
    };
    // A stored form writes "direction" and then "value", each as its token.
    if (scanner_.match_key_token(direction_token)) {
      take(0);
      if (scanner_.match_key_token_after_comma(value_token)) take(1);
      if (!scanner_.more_members()) return result();
    }
    do {
      std::size_t which;
      if (scanner_.match_key_token(direction_token)) {
        which = 0;
      } else if (scanner_.match_key_token(value_token)) {
        which = 1;
      } else {
        std::string_view key = scanner_.read_key(arena_);
        if (scanner_.failed()) return true;
        if (key == direction_key) {
          which = 0;
        } else if (key == value_key) {
          which = 1;
        } else {
          scanner_.skip_value();
          continue;
        }
      }
      take(which);
    } while (scanner_.more_members());
    return result();
  }

  // [direction, value]: the first two elements must be strings, in order;
  // more than two elements is an error once those two are good.
  bool read_text_array(LocalizedStringValue& text) {
    std::string_view* targets[] = {&text.direction, &text.value};
    std::size_t count = 0;
    RuleFailure failure = RuleFailure::none();
    if (scanner_.begin_array()) {
      do {
        if (count < 2 && !failure) {
          json::JsonKind kind = scanner_.peek_kind();
          if (kind == json::JsonKind::string) {
            *targets[count] = scanner_.read_string(arena_);
          } else {
            failure = RuleFailure::type(found(kind), "a string");
          }
        } else {
          scanner_.skip_value();
        }
        ++count;
      } while (scanner_.more_elements());
    }
    if (failure) return broken(failure);
    if (count > 2) return broken(RuleFailure::length(count, "fewer elements in array"));
    return true;
  }

  bool broken(const RuleFailure& failure) noexcept {
    failure_ = failure;
    return false;
  }

  // A map that is not kept is only checked, and the title's entries are
  // offered to the title choice (`title`, or none) as they are read. While
  // the title's codes ascend, as they do in a stored form, that is the
  // order of a full read and the first entry that breaks its rule is the
  // one it reports; otherwise, and for any other map with an entry that
  // breaks its rule, the map is read again in full, which settles its order
  // and repeats.
  [[gnu::noinline]] bool check_map(std::optional<LocalizedMap>& target, TitleChoice* title) {
    typename Source::Mark start = scanner_.mark();
    if (title != nullptr) title->clear();
    target = LocalizedMap();
    bool ascending = true;
    bool all_good = true;
    RuleFailure first_failure = RuleFailure::none();
    if (scanner_.begin_object()) {
      std::string_view previous;
      bool first = true;
      do {
        // The order of another map's entries matters only when one breaks
        // a rule.
        std::string_view language;
        if (title != nullptr) {
          language = scanner_.read_key(arena_);
          if (!first && json::compare_keys(previous, language) >= 0) ascending = false;
          first = false;
          previous = language;
        } else {
          scanner_.skip_key();
          ascending = false;
        }
        LocalizedStringValue text;
        if (!read_localized_string(text)) {
          if (all_good) first_failure = failure_;
          all_good = false;
        } else if (title != nullptr && ascending) {
          title->offer(language, text.value);
        }
      } while (scanner_.more_members());
    }
    if (scanner_.failed()) return true;
    if (ascending) return all_good ? true : broken(first_failure);
    if (all_good && title == nullptr) return true;
    scanner_.rewind(start);
    LocalizedMap map;
    if (RuleFailure failure = read_map(map)) return broken(failure);
    if (title != nullptr) {
      title->clear();
      for (const LocalizedEntry& entry : map) title->offer(entry.language, entry.text.value);
    }
    return true;
  }

  Source& scanner_;
  json::Arena& arena_;
  TitleChoice* title_;
  RuleFailure failure_;
};

// Reads the value of named member number `Key` into `item`.
// The one localized map that a display name needs.
constexpr std::size_t title_key = [] {
  std::size_t key = 0;
  while (named_keys[key] != "title") ++key;
  return key;
}();

template <std::size_t Key, class Reader>
bool read_named_member(Reader& reader, FileListItem& item) {
  auto& field = named_member(item, NamedKey<Key>{});
  if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>,
                               std::optional<LocalizedMap>>) {
    return reader.read(field, Key == title_key);
  } else {
    return reader.read_apart(field);
  }
}

// The same for a member number known only at run time: one small function
// per key, each handing its member to the read for the member's type, so
// that a walk over the keys is one loop.
template <class Reader>
using MemberRead = bool (*)(Reader&, FileListItem&);

template <class Reader>
inline constexpr std::array<MemberRead<Reader>, named_key_count> member_reads = [] {
  std::array<MemberRead<Reader>, named_key_count> reads{};
  for_each_named_key(
      [&]<std::size_t Key>(NamedKey<Key>) { reads[Key] = &read_named_member<Key, Reader>; });
  return reads;
}();

// Reads the members of an object, named ones straight into the item by the
// table of reads, each an out-of-line step, which keeps the code that runs
// for every object small.
template <bool ForDisplay, class Source>
[[gnu::flatten]] std::optional<json::JsonError> read_object(Source& scanner, json::Arena& arena,
                                                            TitleChoice* title,
                                                            FileListItem& item) {
  if (!scanner.begin_object()) return std::nullopt;
  MemberReader<Source, ForDisplay> reader(scanner, arena, title);
  RuleFailures<named_key_count> failures;
  json::ScratchStack<json::JsonMember, 16> extras(arena.storage());

  // The named key of the member at the cursor, named key `expected` tried
  // first as its token; extra fields met on the way are kept or skipped.
  // False when the object ends first, or on a JSON error. Only met where a
  // key is not the expected token.
  auto next_named_key = [&](std::size_t expected, std::size_t& key) __attribute__((noinline)) {
    while (true) {
      if (expected < named_key_count && scanner.match_key_token(named_key_tokens[expected])) {
        key = expected;
        return true;
      }
      if constexpr (std::is_same_v<Source, json::Scanner>) {
        if (int named = scanner.match_key_token_of(named_key_token_set); named >= 0) {
          key = static_cast<std::size_t>(named);
          return true;
        }
      }
      std::string_view text = scanner.read_key(arena);
      if (scanner.failed()) return false;
      if (int named = named_key_index(text); named >= 0) {
        key = static_cast<std::size_t>(named);
        return true;
      }
      if constexpr (!ForDisplay) {
        json::JsonValue value = json::read_json_value(scanner, arena);
        json::JsonMember& member = extras.push_slot();
        member.key = text;
        member.value = value;
      } else {
        scanner.skip_value();
      }
      if (!scanner.more_members()) return false;
    }
  };

  // After a member's value that the next key's token does not follow.
  auto next_named_key_after_member = [&](std::size_t expected,
                                         std::size_t& key) __attribute__((noinline)) {
    return scanner.more_members() && next_named_key(expected, key);
  };

  std::size_t key = 0;
  bool done = !scanner.match_key_token(named_key_tokens[0]) && !next_named_key(0, key);
  // A stored form lists the named keys in table order, each written as its
  // token, with the extra fields between them: while the keys come in that
  // order each is matched as its token and read by the read for its type.
  if (!done && key == 0) {
    // A key that a stored form writes with null is matched with its null
    // in one step, which reads it as null. Stored forms are what a display
    // name is read from; a client's value seldom holds such members.
    bool taken_as_null = false;
    for_each_named_key([&]<std::size_t Key>(NamedKey<Key>) {
      if constexpr (ForDisplay && takes_null<Key>) {
        if (taken_as_null) {
          reader.take_null(named_member(item, NamedKey<Key>{}), Key == title_key);
          failures.clear(Key);
          taken_as_null = false;
        } else {
          failures.record(Key, read_named_member<Key>(reader, item), reader.failure());
        }
      } else {
        failures.record(Key, read_named_member<Key>(reader, item), reader.failure());
      }
      if constexpr (Key + 1 < named_key_count) {
        if constexpr (ForDisplay && takes_null<Key + 1>) {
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
  constexpr const auto& reads = member_reads<MemberReader<Source, ForDisplay>>;
  // Any other order: repeats, and keys out of place.
  while (!done) {
    failures.record(key, reads[key](reader, item), reader.failure());
    done = !next_named_key_after_member(key + 1, key);
  }
  if (scanner.failed()) return std::nullopt;
  if (RuleFailure failure = failures.first()) return failure.to_error();
  if (!ForDisplay && extras.size() != 0) {
    std::size_t count = extras.size();
    auto* members = arena.allocate_array<json::JsonMember>(count);
    std::memcpy(static_cast<void*>(members), extras.data(), count * sizeof(json::JsonMember));
    count = json::sort_keep_last(members, count, extras.data(),
                                 [](const json::JsonMember& member) { return member.key; });
    item.extra_fields = {members, count};
  }
  return std::nullopt;
}

template <class Source>
std::optional<json::JsonError> read_text(Source& source, json::Arena& arena,
                                         LocalizedStringValue& text) {
  MemberReader<Source> reader(source, arena);
  if (reader.read_localized_string(text)) return std::nullopt;
  return reader.failure().to_error();
}

template <class Source>
std::optional<json::JsonError> read_map(Source& source, json::Arena& arena, LocalizedMap& map) {
  MemberReader<Source> reader(source, arena);
  return error_of(reader.read_map(map));
}

}  // namespace

std::optional<json::JsonError> read_file_object(json::Scanner& scanner, json::Arena& arena,
                                                FileListItem& item) {
  return read_object<false>(scanner, arena, nullptr, item);
}

std::optional<json::JsonError> read_file_object(FileObjectCursor& cursor, json::Arena& arena,
                                                FileListItem& item) {
  return read_object<false>(cursor, arena, nullptr, item);
}

std::optional<json::JsonError> read_file_object(const json::JsonValue& object, json::Arena& arena,
                                                FileListItem& item) {
  FileObjectCursor cursor(object);
  return read_object<false>(cursor, arena, nullptr, item);
}

std::optional<json::JsonError> read_file_object_for_display(json::Scanner& scanner,
                                                            json::Arena& arena, TitleChoice& title,
                                                            FileListItem& item) {
  item.name = {};
  item.file_id.reset();
  return read_object<true>(scanner, arena, &title, item);
}

std::optional<json::JsonError> read_localized_string(json::Scanner& scanner, json::Arena& arena,
                                                     LocalizedStringValue& text) {
  return read_text(scanner, arena, text);
}

std::optional<json::JsonError> read_localized_string(const json::JsonValue& value,
                                                     json::Arena& arena,
                                                     LocalizedStringValue& text) {
  FileObjectCursor cursor(value);
  return read_text(cursor, arena, text);
}

std::optional<json::JsonError> read_localized_map(json::Scanner& scanner, json::Arena& arena,
                                                  LocalizedMap& map) {
  return read_map(scanner, arena, map);
}

std::optional<json::JsonError> read_localized_map(const json::JsonValue& object, json::Arena& arena,
                                                  LocalizedMap& map) {
  FileObjectCursor cursor(object);
  return read_map(cursor, arena, map);
}

}  // namespace vespatil::filelist
