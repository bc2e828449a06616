#include "json/writer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/number_text.h"
#include "json/value_walk.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vespatil::json {
namespace {

// For each byte, 0 when it is written as itself, 'u' when it becomes \u00xx,
// otherwise the letter that follows the backslash.
struct EscapeTable {
  char letter[256];
  constexpr EscapeTable() : letter() {
    for (unsigned byte = 0; byte < 0x20; ++byte) letter[byte] = 'u';
    letter[0x08] = 'b';
    letter[0x09] = 't';
    letter[0x0A] = 'n';
    letter[0x0C] = 'f';
    letter[0x0D] = 'r';
    letter[0x22] = '"';
    letter[0x5C] = '\\';
  }
};
constexpr EscapeTable escape_table;

constexpr char lowercase_hex[] = "0123456789abcdef";

// Longest text one input byte can turn into: \u00xx.
constexpr std::size_t max_escape_length = 6;

inline bool needs_escape(unsigned char byte) noexcept {
  return escape_table.letter[byte] != 0;
}

// Flags, in the high bit of each byte, the bytes of `word` that need escaping.
// The lowest flagged byte is always exact; bytes above it may be flagged
// spuriously by borrows, which is harmless since only the lowest one is used.
inline std::uint64_t escape_flags(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t high_bits = 0x8080808080808080ull;
  std::uint64_t below_space = (word - ones * 0x20) & ~word;
  std::uint64_t quote = word ^ (ones * '"');
  std::uint64_t backslash = word ^ (ones * '\\');
  std::uint64_t is_quote = (quote - ones) & ~quote;
  std::uint64_t is_backslash = (backslash - ones) & ~backslash;
  return (below_space | is_quote | is_backslash) & high_bits;
}

char* write_escape(unsigned char byte, char* out) noexcept {
  char letter = escape_table.letter[byte];
  out[0] = '\\';
  out[1] = letter;
  if (letter != 'u') return out + 2;
  out[2] = '0';
  out[3] = '0';
  out[4] = lowercase_hex[byte >> 4];
  out[5] = lowercase_hex[byte & 0xF];
  return out + 6;
}

// Copies `text`, a part of the buffer's verbatim source, to `out`, which has
// room for a copy block past it. Texts up to one block long, most of them,
// are copied as one block whatever their length, when the source holds a
// block from them on.
inline void copy_from_source(std::string_view text, const OutputBuffer& buffer, char* out) {
  constexpr std::size_t block = 64;
  std::string_view source = buffer.verbatim_source();
  auto readable = static_cast<std::size_t>(source.data() + source.size() - text.data());
  if (text.size() <= block && readable >= block) {
#ifdef __SSE2__
    for (std::size_t offset = 0; offset < block; offset += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + offset),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + offset)));
    }
#else
    std::memcpy(out, text.data(), block);
#endif
  } else {
    std::memcpy(out, text.data(), text.size());
  }
}

constexpr std::size_t copy_block = 64;

// A string of the buffer's verbatim source, which needs no escape, with its
// quotes.
inline void write_verbatim_string(std::string_view text, OutputBuffer& buffer) {
  std::size_t size = text.size();
  char* out = buffer.prepare(size + 2 + copy_block);
  *out = '"';
  copy_from_source(text, buffer, out + 1);
  out[1 + size] = '"';
  buffer.commit(size + 2);
}

// Copies `text` with its quotes and escapes. The buffer keeps a block of
// slack past the text, so clean blocks are stored whole before they are
// looked at: one load, one store and one test per 16 bytes, no call. Out of
// line, so that a verbatim string pays for none of its registers.
[[gnu::noinline]] void write_escaped_string(std::string_view text, OutputBuffer& buffer) {
  constexpr std::size_t slack = 16;
  const char* cursor = text.data();
  const char* const end = cursor + text.size();
  // Room for the text without escapes, both quotes and the slack: all a
  // typical string needs. An escape that no longer fits asks for more room.
  // `base` is where the bytes not yet committed begin; at the top of the loop
  // there is always room for the rest of the text, the quote and the slack.
  char* base = buffer.prepare(text.size() + 2 + slack);
  char* limit = base + (buffer.capacity() - buffer.size());
  char* out = base;
  *out++ = '"';
  for (;;) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    while (end - cursor >= 16) {
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cursor));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chunk);
      // Saturating subtraction leaves zero exactly for the bytes 0x00 to 0x1F.
      __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(chunk, last_control), _mm_setzero_si128());
      __m128i hits = _mm_or_si128(
          control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      if (mask != 0) {
        unsigned clean = static_cast<unsigned>(std::countr_zero(mask));
        cursor += clean;
        out += clean;
        goto escape;
      }
      cursor += 16;
      out += 16;
    }
#endif
    while (end - cursor >= 8) {
      std::uint64_t word;
      std::memcpy(&word, cursor, sizeof word);
      std::memcpy(out, &word, sizeof word);
      // The lowest-addressed byte must be the least significant one.
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      std::uint64_t flags = escape_flags(word);
      if (flags != 0) {
        unsigned clean = static_cast<unsigned>(std::countr_zero(flags)) / 8;
        cursor += clean;
        out += clean;
        goto escape;
      }
      cursor += 8;
      out += 8;
    }
    while (cursor != end) {
      auto byte = static_cast<unsigned char>(*cursor);
      if (needs_escape(byte)) goto escape;
      *out++ = static_cast<char>(byte);
      ++cursor;
    }
    break;

  escape:
    // Room for this escape, the rest of the text as it is, the quote and the slack.
    std::size_t needed = max_escape_length + static_cast<std::size_t>(end - cursor) + 1 + slack;
    if (static_cast<std::size_t>(limit - out) < needed) {
      buffer.commit(static_cast<std::size_t>(out - base));
      base = buffer.prepare(needed);
      limit = base + (buffer.capacity() - buffer.size());
      out = base;
    }
    out = write_escape(static_cast<unsigned char>(*cursor), out);
    ++cursor;
  }
  *out++ = '"';
  buffer.commit(static_cast<std::size_t>(out - base));
}

void write_string(std::string_view text, OutputBuffer& buffer) {
  if (buffer.lies_in_verbatim_source(text)) {
    write_verbatim_string(text, buffer);
  } else {
    write_escaped_string(text, buffer);
  }
}

// Writes each piece of a value as walk_value reaches it.
class CompactWriter {
 public:
  explicit CompactWriter(OutputBuffer& buffer) noexcept : buffer_(buffer) {}

  void scalar(const JsonValue& value) {
    switch (value.kind()) {
      case JsonKind::null:
        buffer_.append("null");
        return;
      case JsonKind::boolean:
        buffer_.append(value.as_boolean() ? std::string_view("true") : std::string_view("false"));
        return;
      case JsonKind::number: {
        char* out = buffer_.prepare(max_number_text_length);
        char* end = write_number_text(value.as_number(), out);
        buffer_.commit(static_cast<std::size_t>(end - out));
        return;
      }
      case JsonKind::string:
        write_string(value.as_string(), buffer_);
        return;
      case JsonKind::array:
      case JsonKind::object:
        return;  // walk_value opens and closes these
    }
  }
  void open(JsonKind kind) { buffer_.push_back(kind == JsonKind::array ? '[' : '{'); }
  void close(JsonKind kind) { buffer_.push_back(kind == JsonKind::array ? ']' : '}'); }
  void key(std::string_view key) {
    write_string(key, buffer_);
    buffer_.push_back(':');
  }
  void separator() { buffer_.push_back(','); }

 private:
  OutputBuffer& buffer_;
};

}  // namespace

void write_json_compact(const JsonValue& value, OutputBuffer& out) {
  CompactWriter writer(out);
  walk_value(value, writer);
}

void write_json_string(std::string_view text, OutputBuffer& out) {
  write_string(text, out);
}

void write_written_text(std::string_view text, OutputBuffer& out) {
  if (!out.lies_in_verbatim_source(text)) return out.append(text);
  char* room = out.prepare(text.size() + copy_block);
  copy_from_source(text, out, room);
  out.commit(text.size());
}

}  // namespace vespatil::json
