// The UTF-8 rule as the block checks apply it: each byte is judged with the
// three bytes before it. Three 16-entry tables, by the high nibble of the
// byte before, its low nibble and the high nibble of the byte itself, give
// what the pair can be wrong with; the third and fourth bytes of long
// sequences must be continuation bytes. Vector kernels look the tables up 16
// or 32 bytes at a time, the scalar kernel a byte at a time.
#pragma once

#include <cstdint>

namespace vespatil::json::utf8_rule {

// What a pair of bytes (the one before, this one) can be wrong with.
inline constexpr std::uint8_t too_short = 1 << 0;          // a lead byte, then no continuation
inline constexpr std::uint8_t too_long = 1 << 1;           // ASCII, then a continuation
inline constexpr std::uint8_t overlong_3 = 1 << 2;         // E0, then 80..9F
inline constexpr std::uint8_t too_large = 1 << 3;          // F4, then 90..BF; F5..FF, then 90..BF
inline constexpr std::uint8_t surrogate = 1 << 4;          // ED, then A0..BF
inline constexpr std::uint8_t overlong_2 = 1 << 5;         // C0 or C1, then a continuation
inline constexpr std::uint8_t too_large_1000 = 1 << 6;     // F5..FF, then 80..8F
inline constexpr std::uint8_t overlong_4 = 1 << 6;         // F0, then 80..8F
inline constexpr std::uint8_t two_continuations = 1 << 7;  // continuation, continuation
inline constexpr std::uint8_t carry = too_short | too_long | two_continuations;

struct Table {
  std::uint8_t entry[16];
};

// By the high nibble of the byte before.
inline constexpr Table byte_1_high = {{
    too_long,
    too_long,
    too_long,
    too_long,
    too_long,
    too_long,
    too_long,
    too_long,
    two_continuations,
    two_continuations,
    two_continuations,
    two_continuations,
    too_short | overlong_2,
    too_short,
    too_short | overlong_3 | surrogate,
    too_short | too_large | too_large_1000 | overlong_4,
}};

// By the low nibble of the byte before.
inline constexpr Table byte_1_low = {{
    carry | overlong_3 | overlong_2 | overlong_4,
    carry | overlong_2,
    carry,
    carry,
    carry | too_large,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000 | surrogate,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
}};

// By the high nibble of the byte itself.
inline constexpr Table byte_2_high = {{
    too_short,
    too_short,
    too_short,
    too_short,
    too_short,
    too_short,
    too_short,
    too_short,
    too_long | overlong_2 | two_continuations | overlong_3 | too_large_1000 | overlong_4,
    too_long | overlong_2 | two_continuations | overlong_3 | too_large,
    too_long | overlong_2 | two_continuations | surrogate | too_large,
    too_long | overlong_2 | two_continuations | surrogate | too_large,
    too_short,
    too_short,
    too_short,
    too_short,
}};

// Bytes from these on lead a sequence of three (four) bytes, so the byte two
// (three) places after them must be a continuation byte.
inline constexpr std::uint8_t first_lead_of_3 = 0xE0;
inline constexpr std::uint8_t first_lead_of_4 = 0xF0;

// Non-zero when `byte`, after `before_1` (just before it), `before_2` and
// `before_3`, breaks the rule: the pair tables flag two continuations in a
// row exactly where a long sequence needs them, and anything else is wrong.
inline std::uint8_t byte_errors(std::uint8_t before_3, std::uint8_t before_2, std::uint8_t before_1,
                                std::uint8_t byte) noexcept {
  std::uint8_t pair = byte_1_high.entry[before_1 >> 4] & byte_1_low.entry[before_1 & 0x0F] &
                      byte_2_high.entry[byte >> 4];
  bool must_continue = before_2 >= first_lead_of_3 || before_3 >= first_lead_of_4;
  return static_cast<std::uint8_t>(pair ^ (must_continue ? two_continuations : 0));
}

}  // namespace vespatil::json::utf8_rule
