// The structural pass: for each block of 64 bytes of JSON text, the bit masks
// that let the scanner find where a string stops and where blanks end by bit
// scans instead of loops over bytes, with the UTF-8 check of the same bytes
// in the same pass; and, from the same kernel, the copy of a whole text.
//
// Kernels for several instruction sets compute the very same masks and
// copies; the scalar one is the reference. One kernel is chosen per
// process, at its first use: the widest this CPU runs, or the one
// VESPATIL_SIMD names (scalar|sse|avx2 on x86-64, scalar|neon on aarch64)
// when the CPU runs it; any other value is said on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vespatil::json::structural {

inline constexpr std::size_t block_size = 64;

// The masks of up to `capacity` consecutive blocks that a reader stepping
// through the text uses, one word per block and kind; bit i of a word stands
// for byte i of its block. A zero word follows the last block a kernel wrote
// (the reader puts it there), so that 64 bits read from any byte of a mask
// stay inside it.
struct StopWindow {
  static constexpr std::size_t capacity = 8;
  // Where a run of bytes a string holds as they are stops: every quotation
  // mark, backslash and control byte, escaped or not.
  std::uint64_t string_stop[capacity + 1];
  // Every byte but space, tab, line feed and carriage return.
  std::uint64_t non_blank[capacity + 1];
};

// What the blocks read so far hand to the next one.
struct Carry {
  std::uint32_t last_bytes = 0;  // the last four bytes read, the latest in the highest byte
  bool utf8_error = false;       // some byte read so far breaks UTF-8 (it stays set)
};

struct Kernel {
  const char* name;
  // The masks of `blocks` whole blocks at `text` into words `at` to
  // `at + blocks - 1` of `masks` (at most StopWindow::capacity in all),
  // with the UTF-8 check of the same bytes, read after the blocks that left
  // `carry`, which it updates. A text that ends inside a UTF-8 sequence is
  // caught by the block after it: the caller reads its last bytes as a
  // block padded with spaces.
  void (*scan_stops)(const char* text, std::size_t blocks, StopWindow& masks, std::size_t at,
                     Carry& carry) noexcept;
  // Whether the bytes are well-formed UTF-8 (the same rule, alone).
  bool (*is_valid_utf8)(const char* text, std::size_t size) noexcept;
  // Copies `size` bytes from `from` to `to`, which do not overlap (either
  // may be null when `size` is 0).
  void (*copy)(char* to, const char* from, std::size_t size) noexcept;
};

// The kernel readers use in this process.
const Kernel& chosen_kernel() noexcept;

// The kernels this CPU runs, the reference (scalar) first and the widest last.
std::span<const Kernel* const> runnable_kernels() noexcept;

// The kernel VESPATIL_SIMD would choose on this CPU: `requested` when it
// names a runnable kernel, otherwise the widest runnable one.
const Kernel& kernel_for(std::string_view requested) noexcept;

}  // namespace vespatil::json::structural
