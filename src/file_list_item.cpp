#include "src/file_list_item.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "json/number_text.h"
#include "json/writer.h"
#include "src/named_keys.h"
#include "src/value_description.h"

namespace vespatil::filelist {

namespace {

// Each named key as written after an earlier member: `,"accepted":` and so
// on, padded to a fixed width so that one fixed-size copy writes any of them.
struct KeyToken {
  static constexpr std::size_t width = 24;
  char bytes[width] = {};
  std::size_t size = 0;
};

struct KeyTokens {
  KeyToken token[named_key_count];
  constexpr KeyTokens() : token() {
    for (std::size_t i = 0; i < named_key_count; ++i) {
      std::string_view key = named_keys[i];
      KeyToken& written = token[i];
      std::size_t size = 0;
      written.bytes[size++] = ',';
      written.bytes[size++] = '"';
      for (char byte : key) written.bytes[size++] = byte;
      written.bytes[size++] = '"';
      written.bytes[size++] = ':';
      written.size = size;
    }
  }
};
constexpr KeyTokens key_tokens;

// The token of named key number `Key`, without its comma for the first
// member of an object.
template <std::size_t Key>
inline void write_key_token(bool first, json::OutputBuffer& out) {
  constexpr const KeyToken& token = key_tokens.token[Key];
  char* room = out.prepare(KeyToken::width);
  std::size_t skipped = first ? 1 : 0;
  std::memcpy(room, token.bytes + skipped, KeyToken::width - 1);
  out.commit(token.size - skipped);
}

// Empty on success.
using ReadFailure = std::optional<json::JsonError>;

ReadFailure read_boolean(const json::JsonValue& json, bool& target) {
  if (!json.is_boolean()) return invalid_type(json, "a boolean");
  target = json.as_boolean();
  return std::nullopt;
}

ReadFailure read_text(const json::JsonValue& json, std::string_view& target) {
  if (!json.is_string()) return invalid_type(json, "a string");
  target = json.as_string();
  return std::nullopt;
}

ReadFailure read_optional_text(const json::JsonValue& json,
                               std::optional<std::string_view>& target) {
  if (json.is_null()) {
    target.reset();
    return std::nullopt;
  }
  if (!json.is_string()) return invalid_type(json, "a string");
  target = json.as_string();
  return std::nullopt;
}

ReadFailure read_optional_integer(const json::JsonValue& json,
                                  std::optional<std::int64_t>& target) {
  constexpr std::string_view expected = "i64";
  if (json.is_null()) {
    target.reset();
    return std::nullopt;
  }
  if (!json.is_number()) return invalid_type(json, expected);
  json::JsonNumber number = json.as_number();
  if (number.is_negative_integer()) {
    target = number.as_signed();
  } else if (number.is_unsigned()) {
    if (number.as_unsigned() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid_value(json, expected);
    }
    target = static_cast<std::int64_t>(number.as_unsigned());
  } else {
    return invalid_type(json, expected);
  }
  return std::nullopt;
}

ReadFailure read_optional_map(const json::JsonValue& json, std::optional<LocalizedMap>& target,
                              json::Arena& arena) {
  if (json.is_null()) {
    target.reset();
    return std::nullopt;
  }
  if (!json.is_object()) return invalid_type(json, "a map");
  auto map = LocalizedMap::from_json(json.as_object(), arena);
  if (!map) return std::move(map).error();
  target = map.value();
  return std::nullopt;
}

ReadFailure read_member(NamedKey key, const json::JsonValue& json, FileListItem& item,
                        json::Arena& arena) {
  switch (key) {
    case NamedKey::accepted:
      return read_boolean(json, item.accepted);
    case NamedKey::alt_text:
      return read_optional_map(json, item.alt_text, arena);
    case NamedKey::attribution:
      return read_optional_map(json, item.attribution, arena);
    case NamedKey::content:
      return read_optional_text(json, item.content);
    case NamedKey::description:
      return read_optional_map(json, item.description, arena);
    case NamedKey::file_id:
      return read_optional_text(json, item.file_id);
    case NamedKey::index:
      return read_optional_integer(json, item.index);
    case NamedKey::last_modified:
      return read_optional_integer(json, item.last_modified);
    case NamedKey::name:
      return read_text(json, item.name);
    case NamedKey::path:
      return read_optional_text(json, item.path);
    case NamedKey::renderer:
      return read_optional_text(json, item.renderer);
    case NamedKey::selected:
      return read_boolean(json, item.selected);
    case NamedKey::size:
      return read_optional_integer(json, item.size);
    case NamedKey::status:
      return read_optional_text(json, item.status);
    case NamedKey::title:
      return read_optional_map(json, item.title, arena);
    case NamedKey::type:
      return read_optional_text(json, item.type);
    case NamedKey::url:
      return read_optional_text(json, item.url);
    case NamedKey::none:
      break;
  }
  return std::nullopt;
}

// Gathers the members that are not named keys. While they form one unbroken
// run of the object's members they are kept as a view of that run; only a
// named key between two of them makes a copy.
class ExtraFields {
 public:
  explicit ExtraFields(std::span<const json::JsonMember> members) noexcept : members_(members) {}

  void add(std::size_t position, json::Arena& arena) {
    const json::JsonMember& member = members_[position];
    if (count_ > 0 && !json::key_less(last().key, member.key)) in_order_ = false;
    if (copy_ == nullptr) {
      if (count_ == 0) first_ = position;
      if (first_ + count_ == position) {
        ++count_;
        return;
      }
      // Room for every member still to come, so this is the only copy.
      copy_ = arena.allocate_array<json::JsonMember>(count_ + members_.size() - position);
      std::copy_n(members_.data() + first_, count_, copy_);
    }
    copy_[count_++] = member;
  }

  std::span<const json::JsonMember> finish(json::Arena& arena) {
    if (count_ == 0) return {};
    if (in_order_) {
      if (copy_ != nullptr) return {copy_, count_};
      return members_.subspan(first_, count_);
    }
    // Only an object built in code gets here: put the keys in order, the last
    // of a repeated key winning, as an object would hold them.
    if (copy_ == nullptr) {
      copy_ = arena.allocate_array<json::JsonMember>(count_);
      std::copy_n(members_.data() + first_, count_, copy_);
    }
    return json::make_object({copy_, count_}).members();
  }

 private:
  const json::JsonMember& last() const noexcept {
    return copy_ != nullptr ? copy_[count_ - 1] : members_[first_ + count_ - 1];
  }

  std::span<const json::JsonMember> members_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  json::JsonMember* copy_ = nullptr;
  bool in_order_ = true;
};

json::JsonValue text_or_null(const std::optional<std::string_view>& text) noexcept {
  return text ? json::JsonValue::string(*text) : json::JsonValue::null();
}

json::JsonValue integer_or_null(const std::optional<std::int64_t>& integer) noexcept {
  return integer ? json::JsonValue::number(json::JsonNumber::from_signed(*integer))
                 : json::JsonValue::null();
}

json::JsonValue map_or_null(const std::optional<LocalizedMap>& map, json::Arena& arena) {
  return map ? map->to_json(arena) : json::JsonValue::null();
}

void write_text_or_null(const std::optional<std::string_view>& text, json::OutputBuffer& out) {
  if (text) {
    json::write_json_string(*text, out);
  } else {
    out.append("null");
  }
}

void write_integer_or_null(const std::optional<std::int64_t>& integer, json::OutputBuffer& out) {
  if (!integer) {
    out.append("null");
    return;
  }
  char* room = out.prepare(json::max_number_text_length);
  char* end = json::write_number_text(json::JsonNumber::from_signed(*integer), room);
  out.commit(static_cast<std::size_t>(end - room));
}

void write_map_or_null(const std::optional<LocalizedMap>& map, json::OutputBuffer& out) {
  if (map) {
    map->write_json(out);
  } else {
    out.append("null");
  }
}

void write_boolean(bool value, json::OutputBuffer& out) {
  if (value) {
    out.append("true");
  } else {
    out.append("false");
  }
}

// key_less, deciding on the first bytes where they differ, as they mostly do.
bool key_before(std::string_view a, std::string_view b) noexcept {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return json::key_less(a, b);
}

}  // namespace

json::Result<FileListItem> FileListItem::from_json(const json::JsonValue& json,
                                                   json::Arena& arena) {
  if (!json.is_object()) return invalid_type(json, "struct FileListItem");
  std::span<const json::JsonMember> members = json.as_object().members();
  FileListItem item;
  ExtraFields extras(members);
  // A parsed object never repeats a key, but one built in code may.
  std::uint32_t seen = 0;
  for (std::size_t position = 0; position < members.size(); ++position) {
    const json::JsonMember& member = members[position];
    NamedKey key = named_key_of(member.key);
    if (key == NamedKey::none) {
      extras.add(position, arena);
      continue;
    }
    std::uint32_t bit = std::uint32_t{1} << static_cast<unsigned>(key);
    if ((seen & bit) != 0) return duplicate_field(member.key);
    seen |= bit;
    if (ReadFailure failure = read_member(key, member.value, item, arena)) {
      return std::move(*failure);
    }
  }
  item.extra_fields = extras.finish(arena);
  return item;
}

std::optional<json::JsonError> FileListItem::read_members_in_text_order(
    std::span<const json::JsonMember> members, json::Arena& arena, FileListItem& item) {
  // The last of a repeated key is the member the object holds.
  const json::JsonValue* named_values[named_key_count] = {};
  json::JsonMember* extras = nullptr;
  std::size_t extra_count = 0;
  for (const json::JsonMember& member : members) {
    NamedKey key = named_key_of(member.key);
    if (key != NamedKey::none) {
      named_values[static_cast<std::size_t>(key)] = &member.value;
      continue;
    }
    if (extras == nullptr) extras = arena.allocate_array<json::JsonMember>(members.size());
    extras[extra_count++] = member;
  }
  // In key order, so that the first failure is the one the object in key
  // order meets first.
  for (std::size_t key = 0; key < named_key_count; ++key) {
    if (named_values[key] == nullptr) continue;
    if (ReadFailure failure =
            read_member(static_cast<NamedKey>(key), *named_values[key], item, arena)) {
      return failure;
    }
  }
  // In key order, the last of a repeated key kept.
  if (extra_count != 0) item.extra_fields = json::make_object({extras, extra_count}).members();
  return std::nullopt;
}

json::JsonValue FileListItem::to_json(json::Arena& arena) const {
  // In the order of named_keys.
  const json::JsonValue named_values[named_key_count] = {
      json::JsonValue::boolean(accepted),
      map_or_null(alt_text, arena),
      map_or_null(attribution, arena),
      text_or_null(content),
      map_or_null(description, arena),
      text_or_null(file_id),
      integer_or_null(index),
      integer_or_null(last_modified),
      json::JsonValue::string(name),
      text_or_null(path),
      text_or_null(renderer),
      json::JsonValue::boolean(selected),
      integer_or_null(size),
      text_or_null(status),
      map_or_null(title, arena),
      text_or_null(type),
      text_or_null(url),
  };
  // Both sequences are sorted, so one merge gives the object's order.
  auto* members = arena.allocate_array<json::JsonMember>(named_key_count + extra_fields.size());
  std::size_t count = 0;
  std::size_t extra = 0;
  for (std::size_t named = 0; named < named_key_count; ++named) {
    while (extra < extra_fields.size() &&
           json::key_less(extra_fields[extra].key, named_keys[named])) {
      members[count++] = extra_fields[extra++];
    }
    // An item built in code may carry a named key among its extras; as when
    // it is inserted into an object, the extra value replaces the member's.
    if (extra < extra_fields.size() && extra_fields[extra].key == named_keys[named]) {
      members[count++] = extra_fields[extra++];
      continue;
    }
    members[count++] = {named_keys[named], named_values[named]};
  }
  while (extra < extra_fields.size()) members[count++] = extra_fields[extra++];
  return json::JsonValue::object(json::JsonObject::from_sorted_unique({members, count}));
}

}  // namespace vespatil::filelist

namespace vespatil::filelist {

template <std::size_t Key>
void FileListItem::write_named_value(json::OutputBuffer& out) const {
  constexpr auto key = static_cast<NamedKey>(Key);
  if constexpr (key == NamedKey::accepted) {
    write_boolean(accepted, out);
  } else if constexpr (key == NamedKey::alt_text) {
    write_map_or_null(alt_text, out);
  } else if constexpr (key == NamedKey::attribution) {
    write_map_or_null(attribution, out);
  } else if constexpr (key == NamedKey::content) {
    write_text_or_null(content, out);
  } else if constexpr (key == NamedKey::description) {
    write_map_or_null(description, out);
  } else if constexpr (key == NamedKey::file_id) {
    write_text_or_null(file_id, out);
  } else if constexpr (key == NamedKey::index) {
    write_integer_or_null(index, out);
  } else if constexpr (key == NamedKey::last_modified) {
    write_integer_or_null(last_modified, out);
  } else if constexpr (key == NamedKey::name) {
    json::write_json_string(name, out);
  } else if constexpr (key == NamedKey::path) {
    write_text_or_null(path, out);
  } else if constexpr (key == NamedKey::renderer) {
    write_text_or_null(renderer, out);
  } else if constexpr (key == NamedKey::selected) {
    write_boolean(selected, out);
  } else if constexpr (key == NamedKey::size) {
    write_integer_or_null(size, out);
  } else if constexpr (key == NamedKey::status) {
    write_text_or_null(status, out);
  } else if constexpr (key == NamedKey::title) {
    write_map_or_null(title, out);
  } else if constexpr (key == NamedKey::type) {
    write_text_or_null(type, out);
  } else {
    static_assert(key == NamedKey::url);
    write_text_or_null(url, out);
  }
}

void FileListItem::write_json(json::OutputBuffer& out) const {
  // The same merge as to_json, written as it goes; one step per named key,
  // unrolled, so each value is written by code made for its type.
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
  auto write_member = [&]<std::size_t Key>() {
    constexpr std::string_view key = named_keys[Key];
    if (extra < extra_fields.size()) {
      while (extra < extra_fields.size() && key_before(extra_fields[extra].key, key)) write_extra();
      if (extra < extra_fields.size() && extra_fields[extra].key == key) {
        write_extra();
        return;
      }
    }
    write_key_token<Key>(first, out);
    first = false;
    write_named_value<Key>(out);
  };
  [&]<std::size_t... Keys>(std::index_sequence<Keys...>) {
    (write_member.template operator()<Keys>(), ...);
  }
  (std::make_index_sequence<named_key_count>{});
  while (extra < extra_fields.size()) write_extra();
  out.push_back('}');
}

}  // namespace vespatil::filelist
