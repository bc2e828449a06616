#include "json/utf8.h"

#include <cstdint>
#include <cstring>

#include "json/byte_scan.h"
#include "json/structural.h"
#include "json/structural_kernels.h"

namespace vespatil::json {
namespace {

// What one multi-byte sequence at a lead byte of 0x80 or above turned out to be.
struct SequenceCheck {
  unsigned length;        // bytes of the well-formed sequence; 0 when it is not one
  unsigned valid_prefix;  // when not: bytes that begin a sequence validly (at least 1)
  bool truncated;         // when not: the text ends before a fault shows
};

bool is_continuation(unsigned char byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

inline SequenceCheck check_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  unsigned char lead = *p;
  unsigned length;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead < 0xC2) {
    return {0, 1, false};  // a continuation byte, or an overlong two-byte lead
  } else if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // shorter forms are overlong
    if (lead == 0xED) second_max = 0x9F;  // above are the surrogates
  } else if (lead < 0xF5) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // shorter forms are overlong
    if (lead == 0xF4) second_max = 0x8F;  // above is past U+10FFFF
  } else {
    return {0, 1, false};
  }
  auto available = static_cast<std::size_t>(end - p);
  if (available >= 1 + 1) {
    if (p[1] < second_min || p[1] > second_max) return {0, 1, false};
  } else {
    return {0, 1, true};
  }
  for (unsigned i = 2; i < length; ++i) {
    if (available <= i) return {0, i, true};
    if (!is_continuation(p[i])) return {0, i, false};
  }
  return {length, 0, false};
}

}  // namespace

namespace structural {

bool is_valid_utf8_by_sequence(const char* text, std::size_t size) noexcept {
  auto* p = reinterpret_cast<const unsigned char*>(text);
  auto* end = p + size;
  while (true) {
    p = byte_scan::skip_ascii(p, end);
    if (p == end) return true;
    // Stay here while non-ASCII text continues; go back to the block scan
    // at the next ASCII byte.
    do {
      // The common sequences first: two bytes, and three bytes whose lead
      // byte puts no limit on the second (not E0, not ED).
      unsigned char lead = *p;
      auto available = static_cast<std::size_t>(end - p);
      if (lead >= 0xC2 && lead <= 0xDF && available >= 2 && is_continuation(p[1])) {
        p += 2;
        continue;
      }
      if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && available >= 3 && is_continuation(p[1]) &&
          is_continuation(p[2])) {
        p += 3;
        continue;
      }
      unsigned length = check_sequence(p, end).length;
      if (length == 0) return false;
      p += length;
    } while (p != end && *p >= 0x80);
  }
}

}  // namespace structural

bool is_valid_utf8(std::string_view bytes) noexcept {
  // Texts shorter than a vector (a language code) are quicker by sequence,
  // and nearly always ASCII.
  if (bytes.size() < 16) {
    unsigned char any = 0;
    for (char byte : bytes) any |= static_cast<unsigned char>(byte);
    if (any < 0x80) return true;
    return structural::is_valid_utf8_by_sequence(bytes.data(), bytes.size());
  }
  return structural::chosen_kernel().is_valid_utf8(bytes.data(), bytes.size());
}

std::string utf8_error_text(std::string_view bytes) {
  auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = begin + bytes.size();
  const unsigned char* p = begin;
  while (true) {
    p = byte_scan::skip_ascii(p, end);
    if (p == end) return {};  // well-formed: there is no fault to describe
    SequenceCheck check = check_sequence(p, end);
    if (check.length != 0) {
      p += check.length;
      continue;
    }
    std::string index = std::to_string(p - begin);
    if (check.truncated) return "incomplete utf-8 byte sequence from index " + index;
    return "invalid utf-8 sequence of " + std::to_string(check.valid_prefix) +
           " bytes from index " + index;
  }
}

}  // namespace vespatil::json
