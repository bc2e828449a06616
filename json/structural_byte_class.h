// The byte classes every kernel of the structural pass shares: blanks by a
// table that vector kernels look up 16 or 32 bytes at a time.
#pragma once

#include <cstdint>

namespace vespatil::json::structural::byte_class {

// A byte below 0x80 is a blank when the table's entry for its low nibble is
// the byte itself; a vector look-up gives zero for bytes from 0x80 on.
struct Table {
  std::uint8_t entry[16];
};
inline constexpr Table blank_by_low_nibble = {
    {' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0}};

inline bool is_blank(unsigned char byte) noexcept {
  return byte < 0x80 && blank_by_low_nibble.entry[byte & 0x0F] == byte;
}

// Where a run of bytes a string holds as they are stops.
inline bool is_string_stop(unsigned char byte) noexcept {
  return byte == '"' || byte == '\\' || byte < 0x20;
}

}  // namespace vespatil::json::structural::byte_class
