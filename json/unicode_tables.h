// The Unicode property tables behind unicode_properties, generated into
// unicode_tables.generated.cpp by tools/generate_unicode_tables.py.
#pragma once

#include <span>

namespace vespatil::json::unicode_tables {

// Each table lists, in ascending order, the code points at which its property
// switches: it holds from the first entry up to (not including) the second,
// from the third up to the fourth, and so on. A code point has the property
// when an odd number of entries are at or below it.
extern const std::span<const char32_t> grapheme_extend_boundaries;

// Not printable: general category Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs, except the
// space U+0020; and every value above U+10FFFF.
extern const std::span<const char32_t> not_printable_boundaries;

}  // namespace vespatil::json::unicode_tables
