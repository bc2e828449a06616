#include "json/quoted_form.h"

#include <cstdint>

#include "json/unicode_properties.h"

namespace vespatil::json {
namespace {

struct DecodedCharacter {
  char32_t code_point;
  std::size_t length;  // 0: the bytes at this position are not well-formed
};

// Decodes the character at `index` without reading past the end, even though
// the text is meant to be valid UTF-8 already.
DecodedCharacter decode_at(std::string_view text, std::size_t index) noexcept {
  auto byte_at = [&](std::size_t offset) {
    return static_cast<unsigned char>(text[index + offset]);
  };
  unsigned char lead = byte_at(0);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || text.size() - index < length) return {0, 0};
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t offset = 1; offset < length; ++offset) {
    unsigned char continuation = byte_at(offset);
    if ((continuation & 0xC0) != 0x80) return {0, 0};
    code_point = (code_point << 6) | (continuation & 0x3F);
  }
  return {code_point, length};
}

void append_code_point_escape(std::string& out, char32_t code_point) {
  constexpr char lowercase_hex[] = "0123456789abcdef";
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = lowercase_hex[code_point & 0xF];
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

// ASCII that stands for itself; everything else goes the slow way.
bool is_plain_ascii(unsigned char byte) noexcept {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t index = 0;
  while (index < text.size()) {
    std::size_t run_end = index;
    while (run_end < text.size() && is_plain_ascii(static_cast<unsigned char>(text[run_end]))) {
      ++run_end;
    }
    out.append(text, index, run_end - index);
    index = run_end;
    if (index == text.size()) break;

    unsigned char byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80) {
      switch (byte) {
        case 0x00:
          out += "\\0";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:  // the other controls and DEL
          append_code_point_escape(out, byte);
          break;
      }
      ++index;
      continue;
    }

    DecodedCharacter character = decode_at(text, index);
    if (character.length == 0) {
      // Not UTF-8 after all: pass the byte through rather than guess.
      out += static_cast<char>(byte);
      ++index;
      continue;
    }
    if (is_grapheme_extend(character.code_point) || !is_printable(character.code_point)) {
      append_code_point_escape(out, character.code_point);
    } else {
      out.append(text, index, character.length);
    }
    index += character.length;
  }
  out += '"';
  return out;
}

}  // namespace vespatil::json
