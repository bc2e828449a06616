// The reference kernel: a byte at a time, in portable code. The vector
// kernels must give exactly its masks.
#include <cstdint>
#include <cstring>

#include "json/structural_byte_class.h"
#include "json/structural_kernels.h"
#include "json/utf8_rule.h"

namespace vespatil::json::structural {
namespace {

// Checks the UTF-8 of each block, then builds its two masks bit by bit, byte 0 in bit 0. The last
// four bytes travel from block to block in the carry, so a sequence split across a boundary is
// judged like one inside a block. An error only sets a flag there; the masks are written either
// way.
void check_utf8(const unsigned char* block, Carry& carry) noexcept {
  constexpr std::uint64_t high_bits = 0x8080808080808080ull;
  std::uint32_t last = carry.last_bytes;
  std::uint64_t any_high = 0;
  for (unsigned i = 0; i < block_size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, block + i, sizeof word);
    any_high |= word;
  }
  // ASCII after ASCII breaks nothing.
  if ((any_high & high_bits) == 0 && (last & 0x80808080u) == 0) {
    const unsigned char* tail = block + block_size - 4;
    // Leaves what the byte loop below would: the block's last byte on top, whatever the machine's
    // byte order.
    carry.last_bytes = tail[0] | (std::uint32_t{tail[1]} << 8) | (std::uint32_t{tail[2]} << 16) |
                       (std::uint32_t{tail[3]} << 24);
    return;
  }
  std::uint8_t errors = 0;
  for (unsigned i = 0; i < block_size; ++i) {
    std::uint8_t byte = block[i];
    // The shifts by 8, 16 and 24 pick the bytes three, two and one places before this one.
    errors |= utf8_rule::byte_errors(static_cast<std::uint8_t>(last >> 8),
                                     static_cast<std::uint8_t>(last >> 16),
                                     static_cast<std::uint8_t>(last >> 24), byte);
    last = (last >> 8) | (std::uint32_t{byte} << 24);
  }
  carry.last_bytes = last;
  if (errors != 0) carry.utf8_error = true;
}

void scan_stops(const char* text, std::size_t blocks, StopWindow& masks, std::size_t at,
                Carry& carry) noexcept {
  for (std::size_t index = 0; index < blocks; ++index) {
    const auto* block = reinterpret_cast<const unsigned char*>(text) + index * block_size;
    check_utf8(block, carry);
    std::uint64_t string_stop = 0;
    std::uint64_t blank = 0;
    for (unsigned i = 0; i < block_size; ++i) {
      // Widened to 64 bits before the shift, since i reaches 63 and an int could not be shifted
      // that far.
      string_stop |= std::uint64_t{byte_class::is_string_stop(block[i])} << i;
      blank |= std::uint64_t{byte_class::is_blank(block[i])} << i;
    }
    masks.string_stop[at + index] = string_stop;
    masks.non_blank[at + index] = ~blank;
  }
}

void copy(char* to, const char* from, std::size_t size) noexcept {
  if (size != 0) std::memcpy(to, from, size);
}

}  // namespace

const Kernel scalar_kernel{"scalar", &scan_stops, &is_valid_utf8_by_sequence, &copy};

}  // namespace vespatil::json::structural
