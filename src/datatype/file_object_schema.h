// The seventeen named keys of a file object, declared once: each key with
// the member of FileListItem that holds it. The member's type is the key's
// kind (boolean, text, optional text, optional integer, optional localized
// map) and its initialiser the default; key lookup, the key tokens, the read
// and write of each member and the order of writing all derive from this
// table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/key_order.h"
#include "json/key_token_set.h"
#include "json/scanner.h"
#include "src/datatype/file_list_item.h"

namespace vespatil::filelist {

template <class Field>
struct NamedMember {
  std::string_view key;
  Field FileListItem::*field;
};

// In ascending key order, the order in which a file object is written.
inline constexpr std::tuple file_object_schema{
    NamedMember<bool>{"accepted", &FileListItem::accepted},
    NamedMember<std::optional<LocalizedMap>>{"alt_text", &FileListItem::alt_text},
    NamedMember<std::optional<LocalizedMap>>{"attribution", &FileListItem::attribution},
    NamedMember<std::optional<std::string_view>>{"content", &FileListItem::content},
    NamedMember<std::optional<LocalizedMap>>{"description", &FileListItem::description},
    NamedMember<std::optional<std::string_view>>{"file_id", &FileListItem::file_id},
    NamedMember<std::optional<std::int64_t>>{"index", &FileListItem::index},
    NamedMember<std::optional<std::int64_t>>{"last_modified", &FileListItem::last_modified},
    NamedMember<std::string_view>{"name", &FileListItem::name},
    NamedMember<std::optional<std::string_view>>{"path", &FileListItem::path},
    NamedMember<std::optional<std::string_view>>{"renderer", &FileListItem::renderer},
    NamedMember<bool>{"selected", &FileListItem::selected},
    NamedMember<std::optional<std::int64_t>>{"size", &FileListItem::size},
    NamedMember<std::optional<std::string_view>>{"status", &FileListItem::status},
    NamedMember<std::optional<LocalizedMap>>{"title", &FileListItem::title},
    NamedMember<std::optional<std::string_view>>{"type", &FileListItem::type},
    NamedMember<std::optional<std::string_view>>{"url", &FileListItem::url},
};

inline constexpr std::size_t named_key_count = std::tuple_size_v<decltype(file_object_schema)>;

// Named key number `Key` of the table, as a type: the index a walk over the
// keys hands its visit, which names the key's member (and so its kind) at
// compile time.
template <std::size_t Key>
using NamedKey = std::integral_constant<std::size_t, Key>;

// The one walk over the table: calls `visit(NamedKey<Key>{})` for each key in
// table order. A visit that returns a bool stops the walk with false; the
// walk says whether it went through every key.
template <std::size_t Key, class Visit>
constexpr bool visit_named_key(Visit& visit) {
  if constexpr (std::is_void_v<decltype(visit(NamedKey<Key>{}))>) {
    visit(NamedKey<Key>{});
    return true;
  } else {
    return static_cast<bool>(visit(NamedKey<Key>{}));
  }
}

template <class Visit>
constexpr bool for_each_named_key(Visit&& visit) {
  return [&]<std::size_t... Keys>(std::index_sequence<Keys...>) {
    return (visit_named_key<Keys>(visit) && ...);
  }
  (std::make_index_sequence<named_key_count>{});
}

// The member of `item` that holds named key number `Key`.
template <std::size_t Key, class Item>
constexpr auto& named_member(Item& item, NamedKey<Key>) noexcept {
  return item.*(std::get<Key>(file_object_schema).field);
}

// The type of the member that holds named key number `Key`: the key's kind.
template <std::size_t Key>
using NamedField =
    std::remove_cvref_t<decltype(named_member(std::declval<FileListItem&>(), NamedKey<Key>{}))>;

// The keys alone, in table order.
inline constexpr std::array<std::string_view, named_key_count> named_keys = [] {
  std::array<std::string_view, named_key_count> keys{};
  for_each_named_key(
      [&]<std::size_t Key>(NamedKey<Key>) { keys[Key] = std::get<Key>(file_object_schema).key; });
  return keys;
}();

static_assert(
    [] {
      for (std::size_t i = 1; i < named_key_count; ++i) {
        if (!(named_keys[i - 1] < named_keys[i])) return false;
      }
      return true;
    }(),
    "the table lists the keys in ascending order");

// Each key as a compact writer puts it before its value (`"name":`).
inline constexpr std::array<json::KeyToken, named_key_count> named_key_tokens = [] {
  std::array<json::KeyToken, named_key_count> tokens{};
  for (std::size_t i = 0; i < named_key_count; ++i) tokens[i] = json::KeyToken::of(named_keys[i]);
  return tokens;
}();

static_assert(
    [] {
      for (const json::KeyToken& token : named_key_tokens) {
        if (token.size == 0) return false;
      }
      return true;
    }(),
    "every key fits in a token");

// Whether named key number `Key` takes null as a value (as absent).
template <std::size_t Key>
inline constexpr bool takes_null =
    !std::is_same_v<NamedField<Key>, bool> && !std::is_same_v<NamedField<Key>, std::string_view>;

// Each key that takes null with null as its value (`"url":null`), as a
// compact writer puts it, where that fits in a token; an empty token for the
// others.
inline constexpr std::array<json::KeyToken, named_key_count> named_null_tokens = [] {
  std::array<json::KeyToken, named_key_count> tokens{};
  for_each_named_key([&]<std::size_t Key>(NamedKey<Key>) {
    if constexpr (takes_null<Key>) tokens[Key] = json::KeyToken::of_member(named_keys[Key], "null");
  });
  return tokens;
}();

// The keys as a set of tokens: the named key whose token stands in the text,
// or that a key read in general is, found by a perfect hash of its first
// bytes and one comparison.
inline constexpr json::KeyTokenSet<named_key_count> named_key_token_set{named_keys};

// The position of named key `key` in the table, at compile time: a key that
// is not in the table does not compile.
consteval std::size_t key_index(std::string_view key) {
  for (std::size_t i = 0; i < named_key_count; ++i) {
    if (named_keys[i] == key) return i;
  }
  throw "not a named key";
}

}  // namespace vespatil::filelist
