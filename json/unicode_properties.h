// Unicode 17.0 character properties that quoted_form needs.
#pragma once

namespace vespatil::json {

// The character has the property Grapheme_Extend.
bool is_grapheme_extend(char32_t code_point) noexcept;

// U+0020 to U+007E, and above U+007E every character whose general category
// is none of Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs.
bool is_printable(char32_t code_point) noexcept;

}  // namespace vespatil::json
