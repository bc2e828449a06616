#include "src/file_list_item.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "json/key_order.h"
#include "json/number_text.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "src/file_object_reader.h"
#include "src/file_object_schema.h"
#include "src/value_description.h"

namespace vespatil::filelist {

namespace {

// Each named key as written after an earlier member: `,"accepted":` and so
// on, padded to a fixed width so that one fixed-size copy writes any of them.
struct MemberToken {
  static constexpr std::size_t width = 24;
  char bytes[width] = {};
  std::size_t size = 0;
};

constexpr std::array<MemberToken, named_key_count> member_tokens = [] {
  std::array<MemberToken, named_key_count> tokens{};
  for (std::size_t i = 0; i < named_key_count; ++i) {
    MemberToken& token = tokens[i];
    token.bytes[token.size++] = ',';
    for (std::size_t j = 0; j < named_key_tokens[i].size; ++j) {
      token.bytes[token.size++] = named_key_tokens[i].bytes[j];
    }
  }
  return tokens;
}();

// The token of named key number `Key`, without its comma for the first
// member of an object.
template <std::size_t Key>
inline void write_key_token(bool first, json::OutputBuffer& out) {
  constexpr const MemberToken& token = member_tokens[Key];
  char* room = out.prepare(MemberToken::width);
  std::size_t skipped = first ? 1 : 0;
  std::memcpy(room, token.bytes + skipped, MemberToken::width - 1);
  out.commit(token.size - skipped);
}

// A member's value, by the rule of its type.
void write_value(bool value, json::OutputBuffer& out) {
  out.append(value ? std::string_view("true") : std::string_view("false"));
}

void write_value(std::string_view text, json::OutputBuffer& out) {
  json::write_json_string(text, out);
}

void write_value(const std::optional<std::string_view>& text, json::OutputBuffer& out) {
  if (text) {
    json::write_json_string(*text, out);
  } else {
    out.append("null");
  }
}

void write_value(const std::optional<std::int64_t>& integer, json::OutputBuffer& out) {
  if (!integer) {
    out.append("null");
    return;
  }
  char* room = out.prepare(json::max_number_text_length);
  char* end = json::write_number_text(json::JsonNumber::from_signed(*integer), room);
  out.commit(static_cast<std::size_t>(end - room));
}

void write_value(const std::optional<LocalizedMap>& map, json::OutputBuffer& out) {
  if (map) {
    map->write_json(out);
  } else {
    out.append("null");
  }
}

}  // namespace

void FileListItem::write_json(json::OutputBuffer& out) const {
  // The named keys and the extra fields, both in key order, merged as they
  // are written; one step per named key, unrolled, so each value is written
  // by code made for its type.
  out.push_back('{');
  bool first = true;
  std::size_t extra = 0;
  auto write_extra = [&] {
    const json::JsonMember& member = extra_fields[extra++];
    if (!first) out.push_back(',');
    first = false;
    json::write_json_string(member.key, out);
    out.push_back(':');
    json::write_json_compact(member.value, out);
  };
  for_each_named_key([&]<std::size_t Key>(NamedKey<Key> named) {
    constexpr std::string_view key = named_keys[Key];
    if (extra < extra_fields.size()) {
      while (extra < extra_fields.size() && json::key_less(extra_fields[extra].key, key)) {
        write_extra();
      }
      // An item built in code may carry a named key among its extras; as
      // when it is inserted into an object, the extra value replaces the
      // member's.
      if (extra < extra_fields.size() && extra_fields[extra].key == key) {
        write_extra();
        return;
      }
    }
    write_key_token<Key>(first, out);
    first = false;
    write_value(named_member(*this, named), out);
  });
  while (extra < extra_fields.size()) write_extra();
  out.push_back('}');
}

json::Result<FileListItem> FileListItem::from_json(const json::JsonValue& json,
                                                   json::Arena& arena) {
  if (!json.is_object()) return invalid_type(json, "struct FileListItem");
  FileListItem item;
  if (auto failure = read_file_object(json, arena, item)) {
    return std::move(*failure);
  }
  return item;
}

json::JsonValue FileListItem::to_json(json::Arena& arena) const {
  json::JsonValue written =
      value_of_written_text(arena, [this](json::OutputBuffer& out) { write_json(out); });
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
