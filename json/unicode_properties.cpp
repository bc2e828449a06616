#include "json/unicode_properties.h"

#include <algorithm>
#include <span>

#include "json/unicode_tables.h"

namespace vespatil::json {
namespace {

bool in_table(std::span<const char32_t> boundaries, char32_t code_point) noexcept {
  auto above = std::upper_bound(boundaries.begin(), boundaries.end(), code_point);
  return ((above - boundaries.begin()) & 1) != 0;
}

// No character below U+0300 extends a grapheme.
constexpr char32_t first_grapheme_extend = 0x300;

}  // namespace

bool is_grapheme_extend(char32_t code_point) noexcept {
  if (code_point < first_grapheme_extend) return false;
  return in_table(unicode_tables::grapheme_extend_boundaries, code_point);
}

bool is_printable(char32_t code_point) noexcept {
  // ASCII and Latin-1 without the table: the controls (Cc), the no-break
  // space (Zs) and the soft hyphen (Cf) are the only ones not printable.
  if (code_point < 0x7F) return code_point >= 0x20;
  if (code_point <= 0xA0) return false;
  if (code_point < 0x100) return code_point != 0xAD;
  return !in_table(unicode_tables::not_printable_boundaries, code_point);
}

}  // namespace vespatil::json
