// The structural pass: for each block of 64 bytes of JSON text, the bit masks
// that let the scanner find the end of a string, the next non-blank and the
// next structural character by bit scans instead of loops over bytes, with
// the UTF-8 check of the same bytes in the same pass.
//
// Kernels for several instruction sets compute the very same masks; the
// scalar one is the reference. One kernel is chosen per process, at its first
// use: the widest this CPU runs, or the one VESPATIL_SIMD names
// (scalar|sse|avx2) when the CPU runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vespatil::json::structural {

inline constexpr std::size_t block_size = 64;

// The masks of up to `capacity` consecutive blocks, one word per block and
// kind; bit i of a word stands for byte i of its block.
struct MaskWindow {
  static constexpr std::size_t capacity = 8;
  // Quotation marks that open or close a string: not those escaped by a backslash.
  std::uint64_t quote[capacity];
  // Bytes of strings: from an opening quote up to, not including, its closing quote.
  std::uint64_t in_string[capacity];
  // Bytes below 0x20, anywhere.
  std::uint64_t control[capacity];
  // Space, tab, line feed and carriage return, anywhere.
  std::uint64_t blank[capacity];
  // { } [ ] , : outside strings.
  std::uint64_t structural[capacity];
  // Where a run of bytes a string holds as they are stops: every quotation
  // mark, backslash and control byte, escaped or not.
  std::uint64_t string_stop[capacity];
};

// The two masks of MaskWindow that a reader stepping through the text uses:
// where strings stop and where blanks are.
struct StopWindow {
  static constexpr std::size_t capacity = MaskWindow::capacity;
  std::uint64_t string_stop[capacity];
  std::uint64_t blank[capacity];
};

// What the blocks read so far hand to the next one.
struct Carry {
  std::uint64_t escaped = 0;     // 1 when the next block's first byte follows an escaping backslash
  std::uint64_t in_string = 0;   // all ones when the next block starts inside a string
  std::uint32_t last_bytes = 0;  // the last four bytes read, the latest in the highest byte
  bool utf8_error = false;       // some byte read so far breaks UTF-8 (it stays set)
};

struct Kernel {
  const char* name;
  // The masks of `blocks` (at most MaskWindow::capacity) whole blocks at
  // `text`, read after the blocks that left `carry`, which it updates. A text
  // that ends inside a UTF-8 sequence is caught by the block after it: the
  // caller reads its last bytes as a block padded with spaces.
  void (*scan)(const char* text, std::size_t blocks, MaskWindow& masks, Carry& carry) noexcept;
  // The same pass for a StopWindow alone: the same masks and UTF-8 check
  // with less work. Of `carry` it keeps only the UTF-8 part.
  void (*scan_stops)(const char* text, std::size_t blocks, StopWindow& masks,
                     Carry& carry) noexcept;
  // Whether the bytes are well-formed UTF-8 (the same rule, alone).
  bool (*is_valid_utf8)(const char* text, std::size_t size) noexcept;
};

// The kernel readers use in this process.
const Kernel& chosen_kernel() noexcept;

// The kernels this CPU runs, the reference (scalar) first and the widest last.
std::span<const Kernel* const> runnable_kernels() noexcept;

// The kernel VESPATIL_SIMD would choose on this CPU: `requested` when it
// names a runnable kernel, otherwise the widest runnable one.
const Kernel& kernel_for(std::string_view requested) noexcept;

}  // namespace vespatil::json::structural
