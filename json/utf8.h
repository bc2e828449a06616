// The UTF-8 check of RFC 3629 and the texts that say why bytes failed it.
#pragma once

#include <string>
#include <string_view>

namespace vespatil::json {

// True when `bytes` are well-formed UTF-8: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Writes the UTF-8 form of a Unicode scalar value (at most 4 bytes) to `out`
// and returns the end of what was written.
inline char* encode_utf8(char32_t code_point, char* out) noexcept {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// For bytes that failed is_valid_utf8: "invalid utf-8 sequence of {n} bytes
// from index {p}" or "incomplete utf-8 byte sequence from index {p}", for the
// first fault. Well-formed bytes give the empty text.
std::string utf8_error_text(std::string_view bytes);

}  // namespace vespatil::json
