#include "src/display_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "json/byte_scan.h"
#include "json/number_reader.h"
#include "json/text_scan.h"
#include "src/named_keys.h"

namespace vespatil::filelist {

namespace {

// Deeper values are left to the full read, which has the real limit.
constexpr unsigned max_scan_depth = 64;

constexpr std::string_view default_language = "en";
constexpr std::string_view unnamed_file = "(unnamed file)";
constexpr std::string_view separator = ", ";

// A named key as a stored form writes it, quoted and followed by its colon:
// `"accepted":` and so on, zero-padded to one 16-byte block.
struct KeyToken {
  alignas(16) char bytes[16] = {};
  std::size_t size = 0;
};

struct KeyTokens {
  KeyToken token[named_key_count];
  constexpr KeyTokens() : token() {
    for (std::size_t i = 0; i < named_key_count; ++i) {
      KeyToken& written = token[i];
      written.bytes[written.size++] = '"';
      for (char byte : named_keys[i]) written.bytes[written.size++] = byte;
      written.bytes[written.size++] = '"';
      written.bytes[written.size++] = ':';
    }
  }
};
constexpr KeyTokens key_tokens;

constexpr KeyToken make_token(std::string_view key) {
  KeyToken token;
  token.bytes[token.size++] = '"';
  for (char byte : key) token.bytes[token.size++] = byte;
  token.bytes[token.size++] = '"';
  token.bytes[token.size++] = ':';
  return token;
}

// The two keys of a localized text.
constexpr KeyToken direction_token = make_token("direction");
constexpr KeyToken value_token = make_token("value");

bool is_surrogate(std::int32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// A string as it stands in the text, between its quotes.
struct RawString {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool escaped = false;

  // Decoding never empties a non-empty string, nor fills an empty one.
  bool empty() const noexcept { return begin == end; }
};

// Appends a string checked by the scan, its escapes decoded.
void append_decoded(RawString text, json::OutputBuffer& out) {
  if (!text.escaped) {
    out.append({text.begin, static_cast<std::size_t>(text.end - text.begin)});
    return;
  }
  const char* p = text.begin;
  while (p != text.end) {
    const char* backslash =
        static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(text.end - p)));
    if (backslash == nullptr) backslash = text.end;
    out.append({p, static_cast<std::size_t>(backslash - p)});
    if (backslash == text.end) break;
    char letter = backslash[1];
    p = backslash + 2;
    switch (letter) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        // Never a surrogate: the scan leaves those to the full read.
        auto unit = static_cast<std::uint32_t>(json::hex_code_unit(p));
        p += 4;
        if (unit < 0x80) {
          out.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
          out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else {
          out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
          out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
        break;
      }
      default:  // the quotation mark, the backslash and the solidus
        out.push_back(letter);
        break;
    }
  }
}

// What one file object shows: the parts of to_display_string's choice.
struct FileDisplay {
  RawString name;
  bool has_file_id = false;
  RawString file_id;
  bool has_wanted_title = false;
  RawString wanted_title;  // the non-empty title in the language asked for
  bool has_other_title = false;
  RawString other_title;  // the first non-empty title in language order
};

class DisplayScanner {
 public:
  DisplayScanner(std::string_view text, std::string_view language, json::OutputBuffer& out) noexcept
      : p_(text.data()), end_(text.data() + text.size()), language_(language), out_(out) {}

  bool scan() {
    skip_whitespace();
    if (p_ == end_) return false;
    if (*p_ == 'n') {
      if (!literal("null")) return false;
    } else if (*p_ == '[') {
      bool first = true;
      bool read = scan_array(1, [&] {
        if (p_ == end_ || *p_ != '{') return skip_value(2);
        FileDisplay display;
        if (!scan_file_object(2, display)) return false;
        if (!first) out_.append(separator);
        first = false;
        append_display(display);
        return true;
      });
      if (!read) return false;
    } else if (*p_ == '{') {
      FileDisplay display;
      if (!scan_file_object(1, display)) return false;
      append_display(display);
    } else {
      return false;
    }
    skip_whitespace();
    return p_ == end_;
  }

 private:
  void skip_whitespace() noexcept {
    while (p_ != end_ && json::is_json_whitespace(*p_)) ++p_;
  }

  bool at(char byte) const noexcept { return p_ != end_ && *p_ == byte; }

  // Whether the text at `p_` goes on with exactly `token`.
  bool token_at_cursor(const KeyToken& token) const noexcept {
    if (end_ - p_ < 16) return false;
#ifdef __SSE2__
    __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
    __m128i expected = _mm_load_si128(reinterpret_cast<const __m128i*>(token.bytes));
    auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, expected)));
    unsigned wanted = (1u << token.size) - 1;
    return (equal & wanted) == wanted;
#else
    return std::memcmp(p_, token.bytes, token.size) == 0;
#endif
  }

  // compare_keys for two keys inside the text: when eight bytes can be read
  // from both, their first word decides without a loop, as it does for
  // nearly every key.
  int compare_keys_in_text(std::string_view a, std::string_view b) const noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      if (end_ - a.data() >= 8 && end_ - b.data() >= 8) {
        std::uint64_t left;
        std::uint64_t right;
        std::memcpy(&left, a.data(), 8);
        std::memcpy(&right, b.data(), 8);
        std::size_t common = a.size() < b.size() ? a.size() : b.size();
        if (common < 8) {
          std::uint64_t mask = common == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * common);
          left &= mask;
          right &= mask;
        }
        if (left != right) return __builtin_bswap64(left) < __builtin_bswap64(right) ? -1 : 1;
        if (common < 8) {
          if (a.size() == b.size()) return 0;
          return a.size() < b.size() ? -1 : 1;
        }
      }
    }
    return json::compare_key_bytes(a, b);
  }

  template <std::size_t Size>
  bool literal(const char (&word)[Size]) noexcept {
    constexpr std::size_t length = Size - 1;
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
      return false;
    }
    p_ += length;
    return true;
  }

  // `p_` is at the opening quotation mark.
  bool read_string(RawString& text) noexcept {
    const char* start = ++p_;
    bool escaped = false;
    while (true) {
      const char* special = json::byte_scan::find_string_special(p_, end_);
      if (special == end_) return false;
      if (*special == '"') {
        text = {start, special, escaped};
        p_ = special + 1;
        return true;
      }
      if (*special != '\\' || end_ - special < 2) return false;
      escaped = true;
      const char* letter = special + 1;
      switch (*letter) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p_ = letter + 1;
          break;
        case 'u': {
          if (end_ - letter < 5) return false;
          std::int32_t unit = json::hex_code_unit(letter + 1);
          if (unit < 0 || is_surrogate(unit)) return false;
          p_ = letter + 5;
          break;
        }
        default:
          return false;
      }
    }
  }

  bool read_string_value(RawString& text) noexcept {
    return at('"') && read_string(text);
  }

  // A plain integer of at most 18 digits, the common case, read without the
  // general number reader: it fits a signed 64-bit value whatever its sign.
  // The general reader gives these the integer representations too.
  // False when the number is anything else (the general reader decides).
  bool skip_short_integer() noexcept {
    const char* q = p_;
    if (q != end_ && *q == '-') ++q;
    const char* digits = q;
    // Eight digits at a time while eight bytes remain: each byte is a digit
    // when its high nibble is 3 and adding 6 keeps it there.
    while (end_ - q >= 8) {
      std::uint64_t word;
      std::memcpy(&word, q, 8);
      constexpr std::uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0ull;
      constexpr std::uint64_t threes = 0x3030303030303030ull;
      constexpr std::uint64_t sixes = 0x0606060606060606ull;
      if ((word & high_nibbles) != threes || ((word + sixes) & high_nibbles) != threes) break;
      q += 8;
    }
    while (q != end_ && static_cast<unsigned char>(*q - '0') <= 9) ++q;
    auto count = static_cast<std::size_t>(q - digits);
    // A leading zero is either an error or a lone zero; -0 reads as a float.
    if (count == 0 || count > 18 || (*digits == '0' && (count > 1 || digits != p_))) return false;
    if (q != end_ && (*q == '.' || *q == 'e' || *q == 'E')) return false;
    p_ = q;
    return true;
  }

  bool skip_number() noexcept {
    if (skip_short_integer()) return true;
    json::NumberRead number = json::read_number(p_, end_);
    if (number.error_message != nullptr) return false;
    p_ = number.end;
    return true;
  }

  // Any value, checked as the full read would check it. `depth` is the
  // nesting of a container that starts here.
  bool skip_value(unsigned depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        RawString text;
        return read_string(text);
      }
      case '{':
        return scan_object<false>(depth, [&](std::string_view) { return skip_value(depth + 1); });
      case '[':
        return scan_array(depth, [&] { return skip_value(depth + 1); });
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return skip_number();
      default:
        return false;
    }
  }

  // `p_` is at '['. `on_element` reads one element from `p_`.
  template <class OnElement>
  bool scan_array(unsigned depth, OnElement&& on_element) {
    if (depth > max_scan_depth) return false;
    ++p_;
    skip_whitespace();
    if (at(']')) {
      ++p_;
      return true;
    }
    while (true) {
      if (!on_element()) return false;
      skip_whitespace();
      if (at(',')) {
        ++p_;
        skip_whitespace();
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      return true;
    }
  }

  // `p_` is at '{'. `on_member(key)` reads the member's value from `p_`.
  // Ordered: the keys must be unescaped and strictly ascending, so none
  // repeats and each is the key the full read sees.
  template <bool Ordered, class OnMember>
  bool scan_object(unsigned depth, OnMember&& on_member) {
    if (depth > max_scan_depth) return false;
    ++p_;
    skip_whitespace();
    if (at('}')) {
      ++p_;
      return true;
    }
    std::string_view previous;
    bool first = true;
    while (true) {
      RawString raw;
      if (!read_string_value(raw)) return false;
      std::string_view key(raw.begin, static_cast<std::size_t>(raw.end - raw.begin));
      if constexpr (Ordered) {
        if (raw.escaped || (!first && compare_keys_in_text(previous, key) >= 0)) return false;
        previous = key;
        first = false;
      }
      skip_whitespace();
      if (!at(':')) return false;
      ++p_;
      skip_whitespace();
      if (!on_member(key)) return false;
      skip_whitespace();
      if (at(',')) {
        ++p_;
        skip_whitespace();
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      return true;
    }
  }

  bool read_boolean() noexcept {
    if (at('t')) return literal("true");
    if (at('f')) return literal("false");
    return false;
  }

  bool read_optional_text(bool& present, RawString& text) noexcept {
    if (at('n')) {
      present = false;
      return literal("null");
    }
    present = true;
    return read_string_value(text);
  }

  bool skip_optional_text() noexcept {
    bool present;
    RawString text;
    return read_optional_text(present, text);
  }

  // Null or an integer that fits a signed 64-bit value.
  bool skip_optional_integer() noexcept {
    if (at('n')) return literal("null");
    if (p_ == end_ || (*p_ != '-' && static_cast<unsigned char>(*p_ - '0') > 9)) return false;
    if (skip_short_integer()) return true;
    json::NumberRead read = json::read_number(p_, end_);
    if (read.error_message != nullptr) return false;
    json::JsonNumber number = read.number;
    bool fits = number.is_negative_integer() ||
                (number.is_unsigned() &&
                 number.as_unsigned() <=
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) return false;
    p_ = read.end;
    return true;
  }

  // One language's text: an object whose "direction" and "value" are
  // strings when present, or an array of at most two strings.
  // The object a stored form writes, {"direction":"…","value":"…"} with
  // nothing between its parts; false, with `p_` anywhere inside it, for any
  // other text.
  bool read_stored_localized_text(RawString& value) noexcept {
    ++p_;
    RawString direction;
    if (!token_at_cursor(direction_token)) return false;
    p_ += direction_token.size;
    if (!read_string_value(direction) || !at(',')) return false;
    ++p_;
    if (!token_at_cursor(value_token)) return false;
    p_ += value_token.size;
    if (!read_string_value(value) || !at('}')) return false;
    ++p_;
    return true;
  }

  bool read_localized_text(unsigned depth, RawString& value) {
    value = {};
    if (at('{')) {
      const char* start = p_;
      if (read_stored_localized_text(value)) return true;
      p_ = start;
      value = {};
      return scan_object<true>(depth, [&](std::string_view key) {
        RawString ignored;
        if (key == "direction") return read_string_value(ignored);
        if (key == "value") return read_string_value(value);
        return skip_value(depth + 1);
      });
    }
    if (at('[')) {
      std::size_t count = 0;
      return scan_array(depth, [&] {
        RawString text;
        if (++count > 2 || !read_string_value(text)) return false;
        if (count == 2) value = text;
        return true;
      });
    }
    return false;
  }

  // Null or a map from language codes to texts; for the title, notes the
  // texts the display may show.
  bool read_optional_map(unsigned depth, FileDisplay* title) {
    if (at('n')) return literal("null");
    if (!at('{')) return false;
    return scan_object<true>(depth, [&](std::string_view language) {
      RawString value;
      if (!read_localized_text(depth + 1, value)) return false;
      if (title != nullptr && !value.empty()) {
        if (language == language_) {
          title->has_wanted_title = true;
          title->wanted_title = value;
        }
        if (!title->has_other_title) {
          title->has_other_title = true;
          title->other_title = value;
        }
      }
      return true;
    });
  }

  bool read_named_member(NamedKey key, unsigned depth, FileDisplay& display) {
    switch (key) {
      case NamedKey::accepted:
      case NamedKey::selected:
        return read_boolean();
      case NamedKey::alt_text:
      case NamedKey::attribution:
      case NamedKey::description:
        return read_optional_map(depth + 1, nullptr);
      case NamedKey::title:
        return read_optional_map(depth + 1, &display);
      case NamedKey::content:
      case NamedKey::path:
      case NamedKey::renderer:
      case NamedKey::status:
      case NamedKey::type:
      case NamedKey::url:
        return skip_optional_text();
      case NamedKey::file_id:
        return read_optional_text(display.has_file_id, display.file_id);
      case NamedKey::index:
      case NamedKey::last_modified:
      case NamedKey::size:
        return skip_optional_integer();
      case NamedKey::name:
        return read_string_value(display.name);
      case NamedKey::none:
        break;
    }
    return false;
  }

  // `p_` is at the '{' of a file object at nesting `depth`; false also when
  // any member would make it unreadable.
  bool scan_file_object(unsigned depth, FileDisplay& display) {
    if (depth > max_scan_depth) return false;
    ++p_;
    skip_whitespace();
    if (at('}')) {
      ++p_;
      return true;
    }
    std::string_view previous;
    NamedKey previous_named = NamedKey::none;
    bool first = true;
    // Stored forms hold every named key in order, so the key after named key
    // k is most often named key k + 1: its token is tried first.
    std::size_t expected = 0;
    while (true) {
      std::string_view key;
      NamedKey named;
      if (expected < named_key_count && token_at_cursor(key_tokens.token[expected])) {
        named = static_cast<NamedKey>(expected);
        const KeyToken& token = key_tokens.token[expected];
        key = {p_ + 1, token.size - 3};
        p_ += token.size;
      } else {
        RawString raw;
        if (!read_string_value(raw) || raw.escaped) return false;
        key = {raw.begin, static_cast<std::size_t>(raw.end - raw.begin)};
        named = named_key_of(key);
        skip_whitespace();
        if (!at(':')) return false;
        ++p_;
      }
      // Two named keys are in order when their numbers are; only a key
      // beside an extra one needs its bytes compared.
      bool in_order = first || (named != NamedKey::none && previous_named != NamedKey::none
                                    ? previous_named < named
                                    : compare_keys_in_text(previous, key) < 0);
      if (!in_order) return false;
      previous = key;
      previous_named = named;
      first = false;
      skip_whitespace();
      if (named == NamedKey::none) {
        if (!skip_value(depth + 1)) return false;
      } else {
        expected = static_cast<std::size_t>(named) + 1;
        if (!read_named_member(named, depth, display)) return false;
      }
      skip_whitespace();
      if (at(',')) {
        ++p_;
        skip_whitespace();
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      return true;
    }
  }

  // As FileListItem::to_display_string chooses.
  void append_display(const FileDisplay& display) {
    if (display.has_wanted_title) return append_decoded(display.wanted_title, out_);
    if (display.has_other_title) return append_decoded(display.other_title, out_);
    if (!display.name.empty()) return append_decoded(display.name, out_);
    if (display.has_file_id) return append_decoded(display.file_id, out_);
    out_.append(unnamed_file);
  }

  const char* p_;
  const char* const end_;
  const std::string_view language_;
  json::OutputBuffer& out_;
};

}  // namespace

bool scan_display_text(std::string_view resolved, std::optional<std::string_view> language,
                       json::OutputBuffer& out) {
  DisplayScanner scanner(resolved, language.value_or(default_language), out);
  if (scanner.scan()) return true;
  out.clear();
  return false;
}

}  // namespace vespatil::filelist
