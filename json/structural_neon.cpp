// The NEON kernel for aarch64, where NEON is baseline: a block is loaded
// de-interleaved (LD4), so that vector k holds bytes k, k + 4, k + 8, ... of
// it. Four such vectors of byte classes fold into one word, bit i for byte
// i, by four shift-inserts and one narrowing shift (NEON has no movemask; a
// reduction by pairwise adds takes four ANDs and four adds). The UTF-8 rule
// reads each byte with the three before it, which in this layout are the
// other vectors of the same load, or three vectors shifted by one lane.
#include "json/structural_kernels.h"

#ifdef VESPATIL_NEON_KERNEL

#include <arm_neon.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "json/structural_byte_class.h"
#include "json/utf8_rule.h"

namespace vespatil::json::structural {
namespace {

inline uint8x16_t table(const std::uint8_t (&entries)[16]) {
  return vld1q_u8(entries);
}

// Vector k holds the block's bytes 4j + k in lane j.
struct Block {
  uint8x16_t part[4];
};

inline Block load_block(const char* text) {
  uint8x16x4_t parts = vld4q_u8(reinterpret_cast<const std::uint8_t*>(text));
  return {{parts.val[0], parts.val[1], parts.val[2], parts.val[3]}};
}

// The word of a class given as 0xFF or 0x00 per byte of a block's vectors:
// byte 4j + k of the block, lane j of vector k, is bit 4j + k.
inline std::uint64_t bits_of(uint8x16_t k0, uint8x16_t k1, uint8x16_t k2, uint8x16_t k3) {
  // Bits 7..4 of lane j become k3, k2, k1, k0, and so do bits 3..0.
  uint8x16_t k10 = vsriq_n_u8(k1, k0, 1);
  uint8x16_t k32 = vsriq_n_u8(k3, k2, 1);
  uint8x16_t all = vsriq_n_u8(k32, k10, 2);
  all = vsriq_n_u8(all, all, 4);
  // Nibble j of the word is bits 7..4 of lane j (even j) or bits 3..0 (odd j).
  uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(all), 4);
  return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}

// The vector of the bytes just before those of `part`: lane j - 1 of
// `part`, and for lane 0 lane 15 of the vector before it.
inline uint8x16_t shifted(uint8x16_t part, uint8x16_t before) {
  return vextq_u8(before, part, 15);
}

// Non-zero bytes where `bytes` break the UTF-8 rule, read after `before_1`,
// `before_2` and `before_3`, the bytes one, two and three places before them.
inline uint8x16_t utf8_errors(uint8x16_t bytes, uint8x16_t before_1, uint8x16_t before_2,
                              uint8x16_t before_3) {
  uint8x16_t pair = vandq_u8(
      vandq_u8(
          vqtbl1q_u8(table(utf8_rule::byte_1_high.entry), vshrq_n_u8(before_1, 4)),
          vqtbl1q_u8(table(utf8_rule::byte_1_low.entry), vandq_u8(before_1, vdupq_n_u8(0x0F)))),
      vqtbl1q_u8(table(utf8_rule::byte_2_high.entry), vshrq_n_u8(bytes, 4)));
  uint8x16_t must_continue =
      vandq_u8(vorrq_u8(vcgeq_u8(before_2, vdupq_n_u8(utf8_rule::first_lead_of_3)),
                        vcgeq_u8(before_3, vdupq_n_u8(utf8_rule::first_lead_of_4))),
               vdupq_n_u8(utf8_rule::two_continuations));
  return veorq_u8(must_continue, pair);
}

inline bool is_ascii(const Block& block) {
  uint8x16_t any =
      vorrq_u8(vorrq_u8(block.part[0], block.part[1]), vorrq_u8(block.part[2], block.part[3]));
  return vmaxvq_u8(any) < 0x80;
}

// Non-zero when `block` ends inside a sequence that needs bytes after it:
// its bytes 61, 62 and 63 (lane 15 of vectors 1, 2 and 3) above the last
// byte that needs no three, two or one more.
inline uint8x16_t ends_inside_sequence(const Block& block) {
  auto above_in_lane_15 = [](uint8x16_t bytes, std::uint8_t limit) {
    return vqsubq_u8(bytes, vsetq_lane_u8(limit, vdupq_n_u8(0xFF), 15));
  };
  return vorrq_u8(vorrq_u8(above_in_lane_15(block.part[1], utf8_rule::first_lead_of_4 - 1),
                           above_in_lane_15(block.part[2], utf8_rule::first_lead_of_3 - 1)),
                  above_in_lane_15(block.part[3], 0xC0 - 1));
}

// The last four bytes before `end`, the latest in the highest byte.
inline std::uint32_t four_bytes_before(const char* end) {
  static_assert(std::endian::native == std::endian::little);
  std::uint32_t bytes;
  std::memcpy(&bytes, end - 4, sizeof bytes);
  return bytes;
}

// Where the bytes before a block are, for the few blocks that need them:
// `before_first` before the first block, `first`, and after it the text.
struct TextBefore {
  const char* first;
  std::uint32_t before_first;

  std::uint32_t before(const char* place) const {
    return place == first ? before_first : four_bytes_before(place);
  }
};

// A block whose bytes 60 to 63 are `last_bytes` (the latest in the highest
// byte), as the one before a block.
inline Block block_ending_in(std::uint32_t last_bytes) {
  auto lane_15 = [](std::uint32_t byte) {
    return vsetq_lane_u8(static_cast<std::uint8_t>(byte), vdupq_n_u8(0), 15);
  };
  return {{lane_15(last_bytes), lane_15(last_bytes >> 8), lane_15(last_bytes >> 16),
           lane_15(last_bytes >> 24)}};
}

struct NonAsciiCheck {
  uint8x16_t errors, open;
};

// The UTF-8 check of a block that holds bytes from 0x80 on, read after
// `before` (its last four bytes), and whether it ends inside a sequence:
// out of line, so that the loop over ASCII blocks keeps its constants in
// registers. The block comes by value, in four registers.
[[gnu::noinline]] NonAsciiCheck check_non_ascii(Block block, std::uint32_t before) {
  const Block previous = block_ending_in(before);
  const uint8x16_t* p = block.part;
  // The bytes one to three places before lane j of vector k: vectors k - 1
  // to k - 3 of the same lane, or, past vector 0, the vectors 3 to 1 shifted
  // by one lane (the previous block's last bytes entering lane 0).
  uint8x16_t s1 = shifted(p[1], previous.part[1]);
  uint8x16_t s2 = shifted(p[2], previous.part[2]);
  uint8x16_t s3 = shifted(p[3], previous.part[3]);
  uint8x16_t errors =
      vorrq_u8(vorrq_u8(utf8_errors(p[0], s3, s2, s1), utf8_errors(p[1], p[0], s3, s2)),
               vorrq_u8(utf8_errors(p[2], p[1], p[0], s3), utf8_errors(p[3], p[2], p[1], p[0])));
  return {errors, ends_inside_sequence(block)};
}

// The UTF-8 errors of `block`, which stands at `place` in the text; `open`
// holds whether the block before it ended inside a sequence, and then
// whether this one does.
inline uint8x16_t block_utf8_errors(const Block& block, const char* place, const TextBefore& text,
                                    uint8x16_t& open) {
  uint8x16_t errors;
  if (is_ascii(block)) {
    // An ASCII block can only show a sequence left open before it, and
    // leaves none open.
    errors = open;
    open = vdupq_n_u8(0);
  } else {
    NonAsciiCheck check = check_non_ascii(block, text.before(place));
    errors = check.errors;
    open = check.open;
  }
  return errors;
}

// The constants of the stop classes, made once per call.
struct StopClasses {
  uint8x16_t quote, backslash, first_non_control, low_nibble, blank_table;
};

inline StopClasses stop_classes() {
  return {vdupq_n_u8('"'), vdupq_n_u8('\\'), vdupq_n_u8(0x20), vdupq_n_u8(0x0F),
          table(byte_class::blank_by_low_nibble.entry)};
}

// 0xFF for the bytes that stop a string.
inline uint8x16_t string_stops(uint8x16_t bytes, const StopClasses& classes) {
  return vorrq_u8(vorrq_u8(vceqq_u8(bytes, classes.quote), vceqq_u8(bytes, classes.backslash)),
                  vcltq_u8(bytes, classes.first_non_control));
}

// 0xFF for the blanks. A byte from 0x80 on has a low nibble whose entry is
// below 0x80: no blank.
inline uint8x16_t blanks(uint8x16_t bytes, const StopClasses& classes) {
  return vceqq_u8(vqtbl1q_u8(classes.blank_table, vandq_u8(bytes, classes.low_nibble)), bytes);
}

// The string stops and blanks of a block alone.
inline void classify_stops(const Block& block, const StopClasses& classes,
                           std::uint64_t& string_stop, std::uint64_t& blank) {
  const uint8x16_t* p = block.part;
  string_stop = bits_of(string_stops(p[0], classes), string_stops(p[1], classes),
                        string_stops(p[2], classes), string_stops(p[3], classes));
  blank = bits_of(blanks(p[0], classes), blanks(p[1], classes), blanks(p[2], classes),
                  blanks(p[3], classes));
}

void scan_stops(const char* text, std::size_t blocks, StopWindow& masks, std::size_t at,
                Carry& carry) noexcept {
  const StopClasses classes = stop_classes();
  const TextBefore before{text, carry.last_bytes};
  uint8x16_t open = ends_inside_sequence(block_ending_in(carry.last_bytes));
  uint8x16_t errors = vdupq_n_u8(0);
  for (std::size_t index = 0; index < blocks; ++index) {
    const char* place = text + index * block_size;
    Block block = load_block(place);
    std::uint64_t blank;
    classify_stops(block, classes, masks.string_stop[at + index], blank);
    masks.non_blank[at + index] = ~blank;
    errors = vorrq_u8(errors, block_utf8_errors(block, place, before, open));
  }
  if (blocks > 0) carry.last_bytes = four_bytes_before(text + blocks * block_size);
  if (vmaxvq_u8(errors) != 0) carry.utf8_error = true;
}

bool is_valid_utf8(const char* text, std::size_t size) noexcept {
  const char* end = text + size;
  const TextBefore before{text, 0};
  uint8x16_t open = vdupq_n_u8(0);
  uint8x16_t errors = vdupq_n_u8(0);
  for (; end - text >= 64; text += 64) {
    errors = vorrq_u8(errors, block_utf8_errors(load_block(text), text, before, open));
  }
  // The last bytes, padded with zeros: a sequence cut off by the end of the
  // text meets a zero where a continuation must stand.
  char last[64] = {};
  std::memcpy(last, text, static_cast<std::size_t>(end - text));
  errors = vorrq_u8(errors, block_utf8_errors(load_block(last), text, before, open));
  return vmaxvq_u8(errors) == 0;
}

struct NeonLanes {
  static uint8x16_t load(const char* from) noexcept {
    return vld1q_u8(reinterpret_cast<const std::uint8_t*>(from));
  }
  static void store(char* to, uint8x16_t bytes) noexcept {
    vst1q_u8(reinterpret_cast<std::uint8_t*>(to), bytes);
  }
};

void copy(char* to, const char* from, std::size_t size) noexcept {
  copy_by_16_byte_vectors<NeonLanes>(to, from, size);
}

}  // namespace

const Kernel neon_kernel{"neon", &scan_stops, &is_valid_utf8, &copy};

}  // namespace vespatil::json::structural

#endif
