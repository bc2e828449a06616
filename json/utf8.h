// The UTF-8 check of RFC 3629 and the texts that say why bytes failed it.
#pragma once

#include <string>
#include <string_view>

namespace vespatil::json {

// True when `bytes` are well-formed UTF-8: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// For bytes that failed is_valid_utf8: "invalid utf-8 sequence of {n} bytes
// from index {p}" or "incomplete utf-8 byte sequence from index {p}", for the
// first fault. Well-formed bytes give the empty text.
std::string utf8_error_text(std::string_view bytes);

}  // namespace vespatil::json
