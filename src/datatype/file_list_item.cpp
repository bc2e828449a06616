#include "src/datatype/file_list_item.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/key_order.h"
#include "json/number_text.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "src/datatype/file_list_messages.h"
#include "src/datatype/file_object_reader.h"
#include "src/datatype/file_object_schema.h"
#include "src/datatype/member_rules.h"

namespace vespatil::filelist {

namespace {

// A named key as written after an earlier member (`,"size":`), or a whole
// member whose value is a literal (`,"url":null`, `,"selected":false`),
// padded to a fixed width so that one fixed-size copy writes any of them.
struct MemberToken {
  static constexpr std::size_t width = 24;
  char bytes[width] = {};
  std::size_t size = 0;

  static constexpr MemberToken of(std::size_t key, std::string_view literal) {
    MemberToken token;
    token.bytes[token.size++] = ',';
    for (std::size_t i = 0; i < named_key_tokens[key].size; ++i) {
      token.bytes[token.size++] = named_key_tokens[key].bytes[i];
    }
    for (char byte : literal) token.bytes[token.size++] = byte;
    return token;
  }
};

// Per named key: the key alone, and the member with each literal it can
// hold (for a boolean key, `false` and `true`; for the others, null).
struct MemberTokens {
  MemberToken key;
  MemberToken literal[2];
};

constexpr std::array<MemberTokens, named_key_count> member_tokens = [] {
  std::array<MemberTokens, named_key_count> tokens{};
  for_each_named_key([&]<std::size_t Key>(NamedKey<Key>) {
    tokens[Key].key = MemberToken::of(Key, "");
    if constexpr (std::is_same_v<NamedField<Key>, bool>) {
      tokens[Key].literal[0] = MemberToken::of(Key, "false");
      tokens[Key].literal[1] = MemberToken::of(Key, "true");
    } else if constexpr (takes_null<Key>) {
      tokens[Key].literal[0] = MemberToken::of(Key, "null");
    }
  });
  return tokens;
}();

// write_token copies width - 1 bytes and keeps the token's size of them.
static_assert(
    [] {
      for (const MemberTokens& tokens : member_tokens) {
        if (tokens.key.size < 4 || tokens.key.size > MemberToken::width - 1) return false;
        for (const MemberToken& literal : tokens.literal) {
          if (literal.size > MemberToken::width - 1) return false;
        }
      }
      return true;
    }(),
    "every member token fits its width with a byte to spare");

// A token, without its comma for the first member of an object.
inline void write_token(const MemberToken& token, bool first, json::OutputBuffer& out) {
  char* room = out.prepare(MemberToken::width);
  std::size_t skipped = first ? 1 : 0;
  std::memcpy(room, token.bytes + skipped, MemberToken::width - 1);
  out.commit(token.size - skipped);
}

// A member's value after its key, by the rule of its type.
void write_value(std::string_view text, json::OutputBuffer& out) {
  json::write_json_string(text, out);
}

void write_value(std::int64_t integer, json::OutputBuffer& out) {
  char* room = out.prepare(json::max_number_text_length);
  char* end = json::write_number_text(json::JsonNumber::from_signed(integer), room);
  out.commit(static_cast<std::size_t>(end - room));
}

void write_value(const LocalizedMap& map, json::OutputBuffer& out) {
  map.write_json(out);
}

// Named key number `Key` with its value: a member whose value is a literal
// as its one token, any other as its key's token and then the value.
template <std::size_t Key>
inline void write_named_member(const FileListItem& item, bool first, json::OutputBuffer& out) {
  const auto& value = named_member(item, NamedKey<Key>{});
  const MemberTokens& tokens = member_tokens[Key];
  if constexpr (std::is_same_v<NamedField<Key>, bool>) {
    write_token(tokens.literal[value ? 1 : 0], first, out);
  } else if constexpr (takes_null<Key>) {
    if (!value) {
      write_token(tokens.literal[0], first, out);
      return;
    }
    write_token(tokens.key, first, out);
    write_value(*value, out);
  } else {
    write_token(tokens.key, first, out);
    write_value(value, out);
  }
}

// Extra fields held as values, for merging with the named keys.
struct ExtraValues {
  std::span<const json::JsonMember> members;

  std::size_t size() const noexcept { return members.size(); }
  std::string_view key(std::size_t i) const noexcept { return members[i].key; }
  void write(std::size_t i, json::OutputBuffer& out) const {
    json::write_json_string(members[i].key, out);
    out.push_back(':');
    json::write_json_compact(members[i].value, out);
  }
};

// The same held as a tape.
struct ExtraTape {
  json::TapeObject tape;

  std::size_t size() const noexcept { return tape.members.size(); }
  std::string_view key(std::size_t i) const noexcept { return tape.members[i].key; }
  void write(std::size_t i, json::OutputBuffer& out) const {
    std::size_t entry = tape.members[i].entry;
    json::write_tape_key(tape.entries, entry, out);
    json::write_tape_value(tape.entries, entry + 1, out);
  }
};

// The named keys and the extra fields, both in key order, merged as they
// are written; one step per named key, unrolled, so each value is written
// by code made for its type.
template <class Extras>
void write_merged(const FileListItem& item, const Extras& extras, json::OutputBuffer& out) {
  bool first = true;
  std::size_t extra = 0;
  auto write_extra = [&] {
    if (!first) out.push_back(',');
    first = false;
    extras.write(extra++, out);
  };
  for_each_named_key([&]<std::size_t Key>(NamedKey<Key>) {
    constexpr std::string_view key = named_keys[Key];
    while (extra < extras.size() && json::key_less(extras.key(extra), key)) write_extra();
    // An item built in code may carry a named key among its extras; as
    // when it is inserted into an object, the extra value replaces the
    // member's.
    if (extra < extras.size() && extras.key(extra) == key) {
      write_extra();
      return;
    }
    write_named_member<Key>(item, first, out);
    first = false;
  });
  while (extra < extras.size()) write_extra();
  out.push_back('}');
}

}  // namespace

void FileListItem::write_json(json::OutputBuffer& out) const {
  out.push_back('{');
  if (!extra_tape.empty()) return write_merged(*this, ExtraTape{extra_tape}, out);
  if (!extra_fields.empty()) return write_merged(*this, ExtraValues{extra_fields}, out);
  // The skeleton alone: the first key opens the object.
  for_each_named_key(
      [&]<std::size_t Key>(NamedKey<Key>) { write_named_member<Key>(*this, Key == 0, out); });
  out.push_back('}');
}

json::Result<FileListItem> FileListItem::from_json(const json::JsonValue& json,
                                                   json::Arena& arena) {
  if (!json.is_object())
    return RuleFailure::type(json, messages::expected_file_list_item).to_error();
  json::Scanner scanner(written_text(json, arena));
  FileListItem item;
  std::optional<json::JsonError> failure = read_file_object(scanner, arena, item);
  // Only a value built deeper than text may nest fails as text.
  if (scanner.failed()) return scanner.error();
  if (failure) return std::move(*failure);
  take_own_extra_fields(json.as_object(), arena, item);
  return item;
}

json::JsonValue FileListItem::to_json(json::Arena& arena) const {
  json::JsonValue written =
      value_of_written_text(arena, [this](json::OutputBuffer& out) { write_json(out); });
  // A tape's text reads back as the values it was read from.
  if (extra_fields.empty()) return written;
  // The extra values are the item's own, not their text read back: a float
  // read back need not be the same double.
  std::span<const json::JsonMember> members = written.as_object().members();
  auto* kept = arena.allocate_array<json::JsonMember>(members.size());
  std::size_t extra = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    kept[i] = members[i];
    while (extra < extra_fields.size() && json::key_less(extra_fields[extra].key, members[i].key)) {
      ++extra;
    }
    if (extra < extra_fields.size() && extra_fields[extra].key == members[i].key) {
      kept[i].value = extra_fields[extra].value;
    }
  }
  return json::JsonValue::object(json::JsonObject::from_sorted_unique({kept, members.size()}));
}

}  // namespace vespatil::filelist
