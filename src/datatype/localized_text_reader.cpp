#include "src/datatype/localized_text_reader.h"

#include <cstring>
#include <span>

#include "json/key_order.h"
#include "json/scratch_stack.h"
#include "src/datatype/file_list_messages.h"

namespace vespatil::filelist {

namespace {

// An entry that breaks its rule, by its place among the entries read; a
// later entry of the same code replaces it.
struct BrokenEntry {
  std::size_t at;
  RuleFailure failure;
};

constexpr auto code_of = [](const LocalizedEntry& entry) { return entry.language; };

// The failure of the first entry in code order, of those the map keeps (the
// last of each code), that breaks its rule; none when every broken entry is
// replaced. Only for a map with a broken entry: the entries are sorted again,
// each with whether it is broken.
RuleFailure first_kept_failure(const LocalizedEntry* entries, std::size_t count,
                               std::span<const BrokenEntry> broken, json::Arena& arena) {
  struct Entry {
    LocalizedEntry entry;
    const BrokenEntry* broken;
  };
  json::Arena::Mark before = arena.mark();
  auto* sorted = arena.allocate_array<Entry>(count);
  auto* scratch = arena.allocate_array<Entry>(count);
  for (std::size_t i = 0; i < count; ++i) sorted[i] = {entries[i], nullptr};
  for (const BrokenEntry& entry : broken) sorted[entry.at].broken = &entry;
  count = json::sort_keep_last(sorted, count, scratch,
                               [](const Entry& entry) { return entry.entry.language; });
  RuleFailure failure = RuleFailure::none();
  for (std::size_t i = 0; i < count && !failure; ++i) {
    if (sorted[i].broken != nullptr) failure = sorted[i].broken->failure;
  }
  arena.rewind(before);
  return failure;
}

// "direction" and "value" must hold strings; other keys are passed over.
bool read_text_object(MemberRules& rules, LocalizedStringValue& text) {
  json::Scanner& scanner = rules.scanner();
  if (!scanner.begin_object()) return true;
  RuleFailures<2> failures;
  // The value of "direction" (0) or "value" (1), at the cursor.
  auto take = [&](std::size_t which) {
    std::string_view& target = which == 0 ? text.direction : text.value;
    json::JsonKind kind = scanner.peek_kind();
    if (kind == json::JsonKind::string) {
      target = scanner.read_string(rules.arena());
      failures.clear(which);
    } else {
      failures.record(which, RuleFailure::type(rules.found(kind), messages::expected_string));
    }
  };
  auto result = [&] {
    RuleFailure failure = failures.first();
    return failure ? rules.broken(failure) : true;
  };
  // A stored form writes "direction" and then "value", each as its token.
  if (scanner.match_key_token(direction_token)) {
    take(0);
    if (scanner.match_key_token_after_comma(value_token)) take(1);
    if (!scanner.more_members()) return result();
  }
  do {
    std::size_t which;
    if (scanner.match_key_token(direction_token)) {
      which = 0;
    } else if (scanner.match_key_token(value_token)) {
      which = 1;
    } else {
      std::string_view key = scanner.read_key(rules.arena());
      if (scanner.failed()) return true;
      if (key == direction_key) {
        which = 0;
      } else if (key == value_key) {
        which = 1;
      } else {
        scanner.skip_value();
        continue;
      }
    }
    take(which);
  } while (scanner.more_members());
  return result();
}

// [direction, value]: the first two elements must be strings, in order;
// more than two elements is an error once those two are good.
bool read_text_array(MemberRules& rules, LocalizedStringValue& text) {
  json::Scanner& scanner = rules.scanner();
  std::string_view* targets[] = {&text.direction, &text.value};
  std::size_t count = 0;
  RuleFailure failure = RuleFailure::none();
  if (scanner.begin_array()) {
    do {
      if (count < 2 && !failure) {
        json::JsonKind kind = scanner.peek_kind();
        if (kind == json::JsonKind::string) {
          *targets[count] = scanner.read_string(rules.arena());
        } else {
          failure = RuleFailure::type(rules.found(kind), messages::expected_string);
        }
      } else {
        scanner.skip_value();
      }
      ++count;
    } while (scanner.more_elements());
  }
  if (failure) return rules.broken(failure);
  if (count > 2) {
    return rules.broken(RuleFailure::length(count, messages::expected_fewer_elements));
  }
  return true;
}

}  // namespace

bool read_localized_text(MemberRules& rules, LocalizedStringValue& text) {
  json::Scanner& scanner = rules.scanner();
  // As a stored form writes it: {"direction":…,"value":…}, which is then
  // its own stored text.
  const char* start = scanner.cursor();
  if (scanner.take_compact_string_pair(direction_token, value_token, text.direction, text.value)) {
    text.stored_form = {start, static_cast<std::size_t>(scanner.cursor() - start)};
    return true;
  }
  json::JsonKind kind = scanner.peek_kind();
  if (kind == json::JsonKind::object) return read_text_object(rules, text);
  if (kind == json::JsonKind::array) return read_text_array(rules, text);
  return rules.broken(RuleFailure::type(rules.found(kind), messages::expected_localized_string));
}

RuleFailure read_localized_entries(MemberRules& rules, LocalizedMap& map) {
  json::Scanner& scanner = rules.scanner();
  json::Arena& arena = rules.arena();
  map = LocalizedMap();
  if (!scanner.begin_object()) return RuleFailure::none();
  json::ScratchStack<LocalizedEntry, 8> read(arena.storage());
  json::ScratchStack<BrokenEntry, 2> broken(arena.storage());
  do {
    std::string_view language = scanner.read_key(arena);
    if (scanner.failed()) return RuleFailure::none();
    LocalizedEntry& entry = read.push_slot();
    entry.language = language;
    entry.text = LocalizedStringValue();
    if (!read_localized_text(rules, entry.text)) {
      broken.push_slot() = BrokenEntry{read.size() - 1, rules.failure()};
    }
  } while (scanner.more_members());
  if (scanner.failed()) return RuleFailure::none();

  std::size_t count = read.size();
  if (broken.size() != 0) {
    RuleFailure failure =
        first_kept_failure(read.data(), count, {broken.data(), broken.size()}, arena);
    if (failure) return failure;
  }
  // The map's own array, sorted in place by code; the entries as read are
  // the sort's scratch.
  auto* kept = arena.allocate_array<LocalizedEntry>(count);
  std::memcpy(static_cast<void*>(kept), read.data(), count * sizeof(LocalizedEntry));
  count = json::sort_keep_last(kept, count, read.data(), code_of);
  map = LocalizedMap::from_sorted_unique({kept, count});
  return RuleFailure::none();
}

// While the title's codes ascend, as they do in a stored form, the order in
// which they are offered is the order of a full read and the first entry
// that breaks its rule is the one it reports; otherwise, and for any other
// map with an entry that breaks its rule, the map is read again in full,
// which settles its order and repeats.
bool check_localized_map(MemberRules& rules, TitleChoice* title) {
  json::Scanner& scanner = rules.scanner();
  json::Scanner::Mark start = scanner.mark();
  if (title != nullptr) title->clear();
  bool ascending = true;
  bool all_good = true;
  RuleFailure first_failure = RuleFailure::none();
  if (scanner.begin_object()) {
    std::string_view previous;
    bool first = true;
    do {
      // The order of another map's entries matters only when one breaks a
      // rule.
      std::string_view language;
      if (title != nullptr) {
        language = scanner.read_key(rules.arena());
        if (!first && json::compare_keys(previous, language) >= 0) ascending = false;
        first = false;
        previous = language;
      } else {
        scanner.skip_key();
        ascending = false;
      }
      LocalizedStringValue text;
      if (!read_localized_text(rules, text)) {
        if (all_good) first_failure = rules.failure();
        all_good = false;
      } else if (title != nullptr && ascending) {
        title->offer(language, text.value);
      }
    } while (scanner.more_members());
  }
  if (scanner.failed()) return true;
  if (ascending) return all_good ? true : rules.broken(first_failure);
  if (all_good && title == nullptr) return true;
  scanner.rewind(start);
  LocalizedMap map;
  if (RuleFailure failure = read_localized_entries(rules, map)) return rules.broken(failure);
  if (title != nullptr) {
    title->clear();
    for (const LocalizedEntry& entry : map) title->offer(entry.language, entry.text.value);
  }
  return true;
}

}  // namespace vespatil::filelist
