#include "json/scanner.h"

#include <algorithm>
#include <cstring>

#include "json/number_reader.h"
#include "json/reader_messages.h"
#include "json/utf8.h"

namespace vespatil::json {

namespace messages = reader_messages;

namespace {

bool is_leading_surrogate(std::int32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_trailing_surrogate(std::int32_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool is_surrogate(std::int64_t unit) noexcept {
  return (unit & 0xF800) == 0xD800;
}

}  // namespace

JsonError Scanner::error() const {
  auto index = static_cast<std::size_t>(error_position_ - begin_);
  std::string_view read(begin_, index);
  std::size_t last_line_feed = read.rfind('\n');
  JsonError error;
  error.message = error_message_;
  error.line = 1 + static_cast<std::uint64_t>(std::count(read.begin(), read.end(), '\n'));
  error.column = last_line_feed == std::string_view::npos ? index : index - (last_line_feed + 1);
  return error;
}

void Scanner::fail_at_position(const char* position, const char* message) noexcept {
  if (failed()) return;
  error_position_ = position;
  error_message_ = message;
  // Nothing more is read: every loop over the text ends here.
  p_ = end_;
}

// ---- the masks of the structural pass -------------------------------------------

void Scanner::scan_window() noexcept {
  window_carry_ = carry_;
  constexpr std::size_t capacity = structural::StopWindow::capacity;
  auto whole_blocks = static_cast<std::size_t>(end_ - window_) / structural::block_size;
  std::size_t blocks;
  if (whole_blocks >= capacity) {
    blocks = capacity;
    scan_(window_, blocks, masks_, 0, carry_);
  } else {
    // The last window: the whole blocks left, then the last bytes padded
    // with blanks, which stop nothing and close any UTF-8 sequence left
    // open, in the same window.
    if (whole_blocks > 0) scan_(window_, whole_blocks, masks_, 0, carry_);
    constexpr std::size_t block = structural::block_size;
    const char* tail = window_ + whole_blocks * block;
    auto tail_size = static_cast<std::size_t>(end_ - tail);
    // The padded block is last[block, 2 * block). A text of a block or more
    // has its last block's worth of bytes copied in one move of fixed size,
    // placed so that its tail lands at the padded block's start.
    char last[2 * block];
    std::memset(last + block, ' ', block);
    if (static_cast<std::size_t>(end_ - begin_) >= block) {
      std::memcpy(last + tail_size, end_ - block, block);
    } else if (tail_size != 0) {
      // (An empty text may have no address at all.)
      std::memcpy(last + block, tail, tail_size);
    }
    scan_(last + block, 1, masks_, whole_blocks, carry_);
    blocks = whole_blocks + 1;
  }
  masks_.string_stop[blocks] = 0;
  masks_.non_blank[blocks] = 0;
  window_bytes_ = blocks * structural::block_size;
}

bool Scanner::next_window() noexcept {
  if (failed() || window_holds_last_block()) return false;
  window_ += window_bytes_;
  scan_window();
  if (carry_.utf8_error && stop_at_bad_utf8_) {
    fail_at_position(window_, not_utf8_message);
    return false;
  }
  return true;
}

bool Scanner::text_is_utf8() noexcept {
  while (!carry_.utf8_error && !window_holds_last_block()) {
    window_ += window_bytes_;
    scan_window();
  }
  return !carry_.utf8_error;
}

void Scanner::expect_end() noexcept {
  skip_whitespace();
  if (p_ != end_) fail_at(p_, messages::trailing_characters);
}

// ---- literals and numbers ------------------------------------------------------

void Scanner::fail_in_literal(std::string_view word) noexcept {
  for (std::size_t i = 1; i < word.size(); ++i) {
    const char* byte = p_ + i;
    if (byte == end_) return fail_at_end(messages::eof_while_parsing_value);
    if (*byte != word[i]) return fail_at(byte, messages::expected_ident);
  }
}

JsonNumber Scanner::read_number_in_general() noexcept {
  if (p_ == end_) return {};
  NumberRead number = json::read_number(p_, end_);
  if (number.error_message != nullptr) {
    fail_at_position(number.error_position, number.error_message);
    return {};
  }
  p_ = number.end;
  return number.number;
}

namespace {

// The first byte at or after `p` that is no digit, eight bytes at a time
// while eight are left before `end`.
const char* skip_digits(const char* p, const char* end) noexcept {
  while (end - p >= 8) {
    unsigned digits = digit_words::leading_digits(digit_words::load(p));
    p += digits;
    if (digits < 8) return p;
  }
  while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
  return p;
}

}  // namespace

void Scanner::skip_number() noexcept {
  // A number without an exponent cannot be out of range unless its whole
  // part has hundreds of digits: such a number is only checked here, its
  // grammar the general reader's; any other goes to the general reader.
  constexpr std::ptrdiff_t short_run = 64;
  const char* p = p_;
  if (p != end_ && *p == '-') ++p;
  const char* whole = p;
  p = skip_digits(p, end_);
  bool plain = p != whole && p - whole < short_run && (*whole != '0' || p - whole == 1);
  if (plain && p != end_ && *p == '.') {
    const char* fraction = ++p;
    p = skip_digits(p, end_);
    plain = p != fraction;
  }
  if (plain && (p == end_ || (*p != 'e' && *p != 'E'))) {
    p_ = p;
    return;
  }
  read_number_in_general();
}

// ---- strings -------------------------------------------------------------------

bool Scanner::escape_at(const char* special) noexcept {
  if (special == end_) {
    fail_at_end(messages::eof_while_parsing_string);
    return false;
  }
  if (*special != '\\') {
    fail_at(special, messages::control_character_in_string);
    return false;
  }
  return true;
}

namespace {

// The longest escape: a surrogate pair, two of six bytes.
constexpr std::size_t longest_escape = 12;

// What a short escape's letter stands for, or 0 where it is none.
constexpr auto short_escapes = [] {
  struct Table {
    char decoded[256];
  } table{};
  for (char same : {'"', '\\', '/'}) table.decoded[static_cast<unsigned char>(same)] = same;
  table.decoded[static_cast<unsigned char>('b')] = '\b';
  table.decoded[static_cast<unsigned char>('f')] = '\f';
  table.decoded[static_cast<unsigned char>('n')] = '\n';
  table.decoded[static_cast<unsigned char>('r')] = '\r';
  table.decoded[static_cast<unsigned char>('t')] = '\t';
  return table;
}();

}  // namespace

// Where a checked string's decoded bytes go: nowhere.
struct Scanner::NoOutput {
  void make_room(const char*) noexcept {}
  void put(char) noexcept {}
  void put_code_point(char32_t) noexcept {}
  void copy(const char*, std::size_t) noexcept {}
};

// Arena storage that grows as the decoding goes on. No escape decodes to
// more bytes than it is written with, so room for as many bytes as the text
// from the string's start up to a point holds the decoding up to there: the
// room is checked once per escape, against where the text has reached.
class Scanner::ArenaOutput {
 public:
  // `start` is the string's first byte, `text_left` the bytes from there to
  // the end of the text (which bound the whole decoding), and the first
  // escape is at `first_escape`.
  ArenaOutput(Arena& arena, const char* start, std::size_t text_left, const char* first_escape)
      : arena_(arena), start_(start), text_left_(text_left) {
    std::size_t room = std::min(offset(first_escape) + first_room, text_left_);
    buffer_ = arena.allocate_array<char>(room);
    write_ = buffer_;
    capacity_ = room == text_left_ ? SIZE_MAX : room;
  }
  // Room for the decoding up to the end of the escape at `escape`.
  void make_room(const char* escape) {
    std::size_t needed = offset(escape) + longest_escape;
    if (needed > capacity_) grow(needed);
  }
  void put(char byte) noexcept { *write_++ = byte; }
  void put_code_point(char32_t code_point) noexcept { write_ = encode_utf8(code_point, write_); }
  void copy(const char* from, std::size_t size) noexcept {
    std::memcpy(write_, from, size);
    write_ += size;
  }
  std::string_view finish() noexcept {
    arena_.shrink_last_allocation(write_);
    return {buffer_, static_cast<std::size_t>(write_ - buffer_)};
  }
  void give_back() noexcept { arena_.shrink_last_allocation(buffer_); }

 private:
  // Most strings with escapes end within this many bytes of the first one.
  static constexpr std::size_t first_room = 256;
  std::size_t offset(const char* byte) const noexcept {
    return static_cast<std::size_t>(byte - start_);
  }
  void grow(std::size_t needed) {
    auto used = static_cast<std::size_t>(write_ - buffer_);
    std::size_t room = std::min(std::max(needed, 2 * capacity_), text_left_);
    buffer_ = arena_.grow_last_allocation(buffer_, used, room);
    write_ = buffer_ + used;
    capacity_ = room == text_left_ ? SIZE_MAX : room;
  }

  Arena& arena_;
  const char* start_;
  std::size_t text_left_;
  char* buffer_;
  char* write_;
  // SIZE_MAX once the room holds the whole text left.
  std::size_t capacity_;
};

std::string_view Scanner::read_unusual_string(const char* special, Arena& arena) {
  const char* start = p_ + 1;
  if (!escape_at(special)) return {};
  ArenaOutput out(arena, start, static_cast<std::size_t>(end_ - start), special);
  out.copy(start, static_cast<std::size_t>(special - start));
  if (!scan_escaped(special, out)) {
    out.give_back();
    return {};
  }
  return out.finish();
}

void Scanner::skip_unusual_string(const char* special) noexcept {
  NoOutput out;
  if (escape_at(special)) scan_escaped(special, out);
}

template <class Output>
bool Scanner::scan_escaped(const char* backslash, Output& out) {
  const char* p = backslash;
  while (true) {
    // `p` is at a backslash, with room for the decoding up to its escape's end.
    ++p;
    if (p == end_) {
      fail_at_end(messages::eof_while_parsing_string);
      return false;
    }
    if (*p == 'u') {
      // Two \u escapes in a row, neither half of a surrogate pair, are read
      // as one word of eight digits; any other goes one at a time.
      std::int64_t units = -1;
      if (end_ - p > 11 && p[5] == '\\' && p[6] == 'u') units = hex_code_units(p + 1, p + 7);
      if (units >= 0 && !is_surrogate(units & 0xFFFF) && !is_surrogate(units >> 32)) {
        out.put_code_point(static_cast<char32_t>(units & 0xFFFF));
        out.put_code_point(static_cast<char32_t>(units >> 32));
        p += 10;
      } else {
        char32_t code_point;
        if (!scan_hex_escape(p, code_point)) return false;
        out.put_code_point(code_point);
      }
    } else {
      char decoded = short_escapes.decoded[static_cast<unsigned char>(*p)];
      if (decoded == 0) {
        fail_at(p, messages::invalid_escape);
        return false;
      }
      out.put(decoded);
    }
    ++p;
    // An escape right after an escape (runs of \u escapes, mostly) needs no
    // search.
    if (p != end_ && *p == '\\') {
      out.make_room(p);
      continue;
    }
    const char* special = next_stop<Stop::string>(p);
    if (special == end_) {
      fail_at_end(messages::eof_while_parsing_string);
      return false;
    }
    out.make_room(special);
    out.copy(p, static_cast<std::size_t>(special - p));
    p = special;
    if (*p == '"') break;
    if (*p != '\\') {
      fail_at(p, messages::control_character_in_string);
      return false;
    }
  }
  p_ = p + 1;
  return true;
}

// Reads the four digits after the `u` at `u` into a code unit; leaves `u`
// at the last digit.
bool Scanner::read_code_unit(const char*& u, std::int32_t& unit) noexcept {
  if (end_ - u - 1 < 4) {
    fail_at_end(messages::eof_while_parsing_string);
    return false;
  }
  unit = hex_code_unit(u + 1);
  u += 4;
  if (unit < 0) {
    fail_at(u, messages::invalid_escape);
    return false;
  }
  return true;
}

// `p` is at the `u` of an escape; on success it is left at the escape's
// last byte (of the second escape, for a surrogate pair).
bool Scanner::scan_hex_escape(const char*& p, char32_t& code_point) noexcept {
  std::int32_t unit;
  if (!read_code_unit(p, unit)) return false;
  if (is_trailing_surrogate(unit)) {
    fail_at(p, messages::lone_leading_surrogate);
    return false;
  }
  code_point = static_cast<char32_t>(unit);
  if (is_leading_surrogate(unit)) {
    for (char expected : {'\\', 'u'}) {
      ++p;
      if (p == end_) {
        fail_at_end(messages::eof_while_parsing_string);
        return false;
      }
      if (*p != expected) {
        fail_at(p, messages::unexpected_end_of_hex_escape);
        return false;
      }
    }
    std::int32_t trailing;
    if (!read_code_unit(p, trailing)) return false;
    if (!is_trailing_surrogate(trailing)) {
      fail_at(p, messages::lone_leading_surrogate);
      return false;
    }
    code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                 (static_cast<char32_t>(trailing) - 0xDC00);
  }
  return true;
}

void Scanner::after_key() noexcept {
  skip_whitespace();
  if (p_ == end_) return fail_at_end(messages::eof_while_parsing_object);
  if (*p_ != ':') return fail_at(p_, messages::expected_colon);
  ++p_;
  skip_whitespace();
}

void Scanner::skip_value() noexcept {
  // One bit per open container, set for an object: the nesting budget keeps
  // the depth below 128, so no recursion and no allocation is needed.
  std::uint64_t is_object[2] = {0, 0};
  unsigned depth = 0;
  auto open = [&](bool object) {
    std::uint64_t bit = std::uint64_t{1} << (depth % 64);
    if (object) {
      is_object[depth / 64] |= bit;
    } else {
      is_object[depth / 64] &= ~bit;
    }
    ++depth;
  };
  while (true) {
    // At a value.
    switch (peek_kind()) {
      case JsonKind::string:
        skip_string();
        break;
      case JsonKind::number:
        skip_number();
        break;
      case JsonKind::boolean:
        read_boolean();
        break;
      case JsonKind::null:
        read_null();
        break;
      case JsonKind::array:
        if (begin_array()) {
          open(false);
          continue;
        }
        break;
      case JsonKind::object:
        if (begin_object()) {
          open(true);
          skip_key();
          continue;
        }
        break;
    }
    // After a value: close what ends here, or go on to the next value.
    while (true) {
      if (failed() || depth == 0) return;
      unsigned top = depth - 1;
      bool object = ((is_object[top / 64] >> (top % 64)) & 1) != 0;
      if (object ? more_members() : more_elements()) {
        if (object) skip_key();
        break;
      }
      --depth;
    }
  }
}

}  // namespace vespatil::json
