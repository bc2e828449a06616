// The seventeen named keys of a file object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vespatil::filelist {

// In ascending byte order, the order in which they are written.
enum class NamedKey : std::uint8_t {
  // The values run from 0 (accepted) to 16 (url) without gaps and match the positions in
  // named_keys, so a new key goes into both lists at the same sorted place.
  accepted,
  alt_text,
  attribution,
  content,
  description,
  file_id,
  index,
  last_modified,
  name,
  path,
  renderer,
  selected,
  size,
  status,
  title,
  type,
  url,
  // Must stay last: its value, 17, is the number of keys before it, and it has no text in
  // named_keys.
  none,
};

inline constexpr std::size_t named_key_count = static_cast<std::size_t>(NamedKey::none);

// Too many texts fail to compile, but a missing one leaves an empty view at the end, and two
// swapped ones go unnoticed.
inline constexpr std::string_view named_keys[named_key_count] = {
    "accepted", "alt_text",      "attribution", "content", "description", "file_id",
    "index",    "last_modified", "name",        "path",    "renderer",    "selected",
    "size",     "status",        "title",       "type",    "url",
};

// Exact, case-sensitive match; the length narrows it to a few candidates,
// each compared with a fixed-size comparison.
inline NamedKey named_key_of(std::string_view key) noexcept {
  // A name must stand under its exact byte length, or it would never match. "file_id" has 7 bytes
  // and is compared with "content", then with itself; "File_id" fails both and gives none.
  switch (key.size()) {
    case 3:
      if (key == "url") return NamedKey::url;
      break;
    case 4:
      if (key == "name") return NamedKey::name;
      if (key == "path") return NamedKey::path;
      if (key == "size") return NamedKey::size;
      if (key == "type") return NamedKey::type;
      break;
    case 5:
      if (key == "index") return NamedKey::index;
      if (key == "title") return NamedKey::title;
      break;
    case 6:
      if (key == "status") return NamedKey::status;
      break;
    case 7:
      if (key == "content") return NamedKey::content;
      if (key == "file_id") return NamedKey::file_id;
      break;
    case 8:
      if (key == "accepted") return NamedKey::accepted;
      if (key == "alt_text") return NamedKey::alt_text;
      if (key == "renderer") return NamedKey::renderer;
      if (key == "selected") return NamedKey::selected;
      break;
    case 11:
      if (key == "attribution") return NamedKey::attribution;
      if (key == "description") return NamedKey::description;
      break;
    case 13:
      if (key == "last_modified") return NamedKey::last_modified;
      break;
    // Lengths that no key has, such as 0 or 9, are settled without a comparison.
    default:
      break;
  }
  return NamedKey::none;
}

}  // namespace vespatil::filelist
