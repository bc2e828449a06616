// The one grammar of JSON text: every reader of text (the value reader, and
// readers above this library that pull only what they need) steps through a
// Scanner. It keeps a byte position, the nesting budget and the first error;
// line and column are worked out only when the error is asked for.
//
// Style: a method that fails records the error and returns a neutral value;
// after the first error failed() is true, every later step is a no-op, and
// callers check failed() where it matters.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "json/arena.h"
#include "json/error.h"
#include "json/powers_of_ten.h"
#include "json/reader_messages.h"
#include "json/structural.h"
#include "json/text_scan.h"
#include "json/value.h"

namespace vespatil::json {

// At most this many arrays and objects nest inside one another; the next
// opening bracket fails with "recursion limit exceeded".
inline constexpr unsigned max_nesting_depth = 127;

// A member key exactly as a compact writer puts it, quotes and colon
// included (`"name":`), zero-padded to one 16-byte block so that one
// comparison recognises it. Keys of up to 12 bytes fit.
struct KeyToken {
  static constexpr std::size_t capacity = 16;
  alignas(16) char bytes[capacity] = {};
  std::size_t size = 0;

  static constexpr KeyToken of(std::string_view key) { return of_member(key, {}); }
  // The same key with a value that is a literal (`"name":null`).
  static constexpr KeyToken of_member(std::string_view key, std::string_view literal) {
    KeyToken token;
    if (key.size() + 3 + literal.size() > capacity) return token;  // too long: never matches
    token.bytes[token.size++] = '"';
    for (char byte : key) token.bytes[token.size++] = byte;
    token.bytes[token.size++] = '"';
    token.bytes[token.size++] = ':';
    for (char byte : literal) token.bytes[token.size++] = byte;
    return token;
  }

  // Whether `text`, which has at least `capacity` readable bytes, starts
  // with the token.
  bool holds(const char* text) const noexcept {
#ifdef __SSE2__
    __m128i found = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    __m128i expected = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(found, expected)));
    unsigned wanted = (1u << size) - 1;
    return (equal & wanted) == wanted && size != 0;
#else
    return size != 0 && std::memcmp(text, bytes, size) == 0;
#endif
  }
};

// What a scanner does when the structural pass finds bytes that are not
// UTF-8: read on, reading the text as bytes (the text was checked before, or
// the caller asks text_is_utf8() at the end), or stop right there, so that a
// caller who reports that first does no work for a text it refuses.
enum class BadUtf8 { read_on, stop };

// The error of a scanner that stopped at bytes that are not UTF-8.
inline constexpr const char* not_utf8_message = "invalid UTF-8";

// The scanner finds where strings stop and where blanks end by bit scans over
// the masks of the structural pass, which it computes a window of blocks at
// a time as the cursor reaches them; the same pass checks that the bytes are
// UTF-8.
class Scanner {
 public:
  explicit Scanner(std::string_view text, BadUtf8 bad_utf8 = BadUtf8::read_on) noexcept
      : begin_(text.data()),
        end_(text.data() + text.size()),
        p_(begin_),
        stop_at_bad_utf8_(bad_utf8 == BadUtf8::stop),
        scan_(structural::chosen_kernel().scan_stops),
        window_(begin_) {}

  // Takes `levels` of the nesting budget for containers the caller will wrap
  // the value in, so that the wrapped value still reads back.
  void reserve_nesting_levels(unsigned levels) noexcept { depth_budget_ -= levels; }

  // ---- position and errors ----------------------------------------------

  bool failed() const noexcept { return error_message_ != nullptr; }
  bool at_end() const noexcept { return p_ == end_; }
  // The byte at the cursor; only when !at_end().
  char peek() const noexcept { return *p_; }
  // With the reader's message and "line {} column {}" of its position.
  JsonError error() const;

  void skip_whitespace() noexcept {
    // Compact text has no blank here: one test decides, and the rest stays
    // out of line.
    if (p_ != end_ && is_json_whitespace(*p_)) skip_blanks();
  }

  // Whether the whole text is UTF-8, checking now the part that the reading
  // has not reached. Call it when the reading is done.
  bool text_is_utf8() noexcept;

  // After the value: only whitespace may follow.
  void expect_end() noexcept;

  // The kind of the value that starts at the cursor, from its first byte; a
  // byte that starts no value fails (so the caller sees failed()).
  JsonKind peek_kind() noexcept;

  // ---- scalars --------------------------------------------------------------

  // A string, its escapes decoded; a view into the text when it has none,
  // otherwise decoded into `arena`. The cursor is at the opening quote.
  std::string_view read_string(Arena& arena);
  // A string checked but not decoded.
  void skip_string() noexcept;
  // `true` or `false`; the cursor is at its first letter.
  bool read_boolean() noexcept;
  // `null`; the cursor is at its first letter.
  void read_null() noexcept;
  // The cursor is at a minus or a digit.
  JsonNumber read_number() noexcept;

  // ---- containers -------------------------------------------------------------
  // An array is read as:  if (begin_array()) do { element } while (more_elements());
  // An object as:         if (begin_object()) do { key; element } while (more_members());
  // where the key is read_key() or match_key_token(). Both close the
  // container and give back its level when they return false.

  // The cursor is at `[`: true when an element follows (the cursor is at it).
  bool begin_array() noexcept;
  bool more_elements() noexcept;
  // The cursor is at `{`: true when a member follows.
  bool begin_object() noexcept;
  bool more_members() noexcept;
  // A member's key and its colon; the cursor is left at the member's value.
  std::string_view read_key(Arena& arena);
  // The same, checked but not decoded.
  void skip_key() noexcept;
  // The same for a key written exactly as `token`, without reading it in
  // general: false (nothing consumed) when the text does not hold `token`
  // at the cursor. Any key can be read with read_key after a miss.
  bool match_key_token(const KeyToken& token) noexcept {
    if (end_ - p_ < static_cast<std::ptrdiff_t>(KeyToken::capacity) || !token.holds(p_)) {
      return false;
    }
    p_ += token.size;
    skip_whitespace();
    return true;
  }
  // A member's key looked up in a set of tokens (KeyTokenSet): the index of
  // a key of the set, taken as its token where it is written as one and
  // otherwise read in general and looked up, with the cursor at its value;
  // or -1 with the key read into `key` (none on a JSON error). A key written
  // as a token, compact and without escapes, that the set does not hold is
  // known to be none of its keys without a second look-up.
  template <class TokenSet>
  int read_key_of(const TokenSet& set, Arena& arena, std::string_view& key) {
    const char* start = p_;
    bool looked = end_ - p_ >= static_cast<std::ptrdiff_t>(KeyToken::capacity);
    if (looked) {
      int index = set.index_at(p_);
      if (index >= 0) {
        p_ += set.token(static_cast<std::size_t>(index)).size;
        skip_whitespace();
        return index;
      }
    }
    key = read_key(arena);
    if (failed()) return -1;
    // A view of the text right after the quote is the key as written; its
    // colon right after the closing quote makes it the token looked at.
    if (looked && key.data() == start + 1 && start[key.size() + 2] == ':') return -1;
    return set.index_of(key);
  }

  // A place in the text to read again from, for a reader that tries a
  // cheap read first and reads in full only when that one finds something
  // to report. Only while !failed().
  struct Mark {
    const char* cursor;
    unsigned depth_budget;
    const char* window;
    structural::Carry window_carry;
  };
  Mark mark() const noexcept { return {p_, depth_budget_, window_, window_carry_}; }
  void rewind(Mark mark) noexcept {
    p_ = mark.cursor;
    depth_budget_ = mark.depth_budget;
    if (mark.window != window_) {
      // The masks of the mark's window again, from what came before it.
      window_ = mark.window;
      window_bytes_ = 0;
      carry_ = mark.window_carry;
      scan_window();
    }
  }

  // An object of exactly two members whose keys are written as `first` and
  // `second` and whose values are strings without escapes or control bytes,
  // all as a compact writer puts them (`{"a":"x","b":"y"}`), and short
  // enough that each string's end is in the mask word read at its start:
  // taken in one step, the strings in `a` and `b`, as reading it member by
  // member takes it; otherwise false, with nothing consumed.
  bool take_compact_string_pair(const KeyToken& first, const KeyToken& second, std::string_view& a,
                                std::string_view& b) noexcept {
    constexpr auto token_room = static_cast<std::ptrdiff_t>(KeyToken::capacity);
    // Opening the object must not use up the nesting budget.
    if (depth_budget_ < 2 || end_ - p_ <= token_room || *p_ != '{' || !first.holds(p_ + 1)) {
      return false;
    }
    const char* quote = p_ + 1 + first.size;
    const char* end_of_a;
    if (!plain_string_at(quote, end_of_a) || end_ - end_of_a <= token_room + 1 ||
        end_of_a[1] != ',' || !second.holds(end_of_a + 2)) {
      return false;
    }
    const char* second_quote = end_of_a + 2 + second.size;
    const char* end_of_b;
    if (!plain_string_at(second_quote, end_of_b) || end_ - end_of_b < 2 || end_of_b[1] != '}') {
      return false;
    }
    a = {quote + 1, static_cast<std::size_t>(end_of_a - quote - 1)};
    b = {second_quote + 1, static_cast<std::size_t>(end_of_b - second_quote - 1)};
    p_ = end_of_b + 2;
    return true;
  }

  // After a member's value: the next member's key written exactly as
  // `token` right after a comma (as a compact writer puts them), taken in
  // one step. False, with nothing consumed, when the text goes on otherwise.
  bool match_key_token_after_comma(const KeyToken& token) noexcept {
    if (end_ - p_ <= static_cast<std::ptrdiff_t>(KeyToken::capacity) || *p_ != ',' ||
        !token.holds(p_ + 1)) {
      return false;
    }
    p_ += 1 + token.size;
    skip_whitespace();
    return true;
  }

  // Checks the value at the cursor and moves past it, building nothing.
  void skip_value() noexcept;

  // ---- failing ------------------------------------------------------------------

  // An error naming the byte at `byte`, or the end of the text.
  void fail_at(const char* byte, const char* message) noexcept {
    fail_at_position(byte + 1, message);
  }
  void fail_at_end(const char* message) noexcept { fail_at_position(end_, message); }
  const char* cursor() const noexcept { return p_; }

 private:
  // Out of line: the steps that can fail are inline nearly everywhere, and
  // their failures are rare.
  [[gnu::cold, gnu::noinline]] void fail_at_position(const char* position,
                                                     const char* message) noexcept;

  bool enter_container() noexcept {
    if (--depth_budget_ == 0) {
      ++depth_budget_;
      fail_at(p_, reader_messages::recursion_limit_exceeded);
      return false;
    }
    ++p_;
    return true;
  }
  // Whether the four bytes at `p` are `word`.
  static bool starts_with_word(const char* p, const char* end, const char (&word)[5]) noexcept {
    if (end - p < 4) return false;
    std::uint32_t bytes;
    std::uint32_t expected;
    std::memcpy(&bytes, p, 4);
    std::memcpy(&expected, word, 4);
    return bytes == expected;
  }
  JsonNumber read_number_in_general() noexcept;
  // A number checked as read_number checks it, its value not worked out
  // where it cannot fail.
  void skip_number() noexcept;
  // The rest of a string whose first byte that is not plain is `special`:
  // an escape, a control character, or the end of the text.
  std::string_view read_unusual_string(const char* special, Arena& arena);
  // Whether `special` is a backslash; fails on the end of the text or a
  // control character, which no string may hold.
  bool escape_at(const char* special) noexcept;
  // A key's two sides: its opening quote at the cursor, then, after the key
  // string, its colon.
  bool at_key() noexcept {
    if (p_ == end_) return false;
    if (*p_ != '"') {
      fail_at(p_, reader_messages::key_must_be_a_string);
      return false;
    }
    return true;
  }
  void after_key() noexcept;
  void skip_unusual_string(const char* special) noexcept;
  // The cursor is at an opening bracket whose container closes with `close`:
  // true when a first member or element follows.
  bool begin_container(char close, const char* eof_message) noexcept;
  void leave_container() noexcept { ++depth_budget_; }
  void fail_in_literal(std::string_view word) noexcept;
  // The rest of a string from its first escape, at `backslash`, on:
  // checked, decoded into `out` (NoOutput or ArenaOutput), the cursor left
  // after its closing quote; false when it fails.
  struct NoOutput;
  class ArenaOutput;
  template <class Output>
  bool scan_escaped(const char* backslash, Output& out);
  bool scan_hex_escape(const char*& p, char32_t& code_point) noexcept;
  bool read_code_unit(const char*& u, std::int32_t& unit) noexcept;

  // ---- the masks of the structural pass ---------------------------------------

  enum class Stop {
    string,     // where a run of plain string bytes stops: ", \ or a control byte
    non_blank,  // any byte but a blank
  };
  template <Stop kind>
  const std::uint64_t* stop_words() const noexcept {
    if constexpr (kind == Stop::string) return masks_.string_stop;
    return masks_.non_blank;
  }
  template <Stop kind>
  std::uint64_t stop_bits(std::size_t block) const noexcept {
    return stop_words<kind>()[block];
  }
  // The first byte at or after `from` where `kind` stops, or the end of the
  // text; bytes past the end never stop anything. `from` is never before the
  // window: a step asks from its cursor on, and moves its cursor to what it
  // found, which is in the window. The 64 bits read from the byte of the
  // mask that holds `from`'s bit look at least 57 bytes ahead across block
  // boundaries (the word after the window's last is zero: nothing stops there).
  template <Stop kind>
  const char* next_stop(const char* from) noexcept {
    auto offset = static_cast<std::size_t>(from - window_);
    if (offset < window_bytes_) {
      std::uint64_t bits;
      std::memcpy(&bits, reinterpret_cast<const char*>(stop_words<kind>()) + offset / 8,
                  sizeof bits);
      if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
      bits >>= offset % 8;
      if (bits != 0) return from + __builtin_ctzll(bits);
    }
    return next_stop_in_later_blocks<kind>(from);
  }
  template <Stop kind>
  [[gnu::noinline]] const char* next_stop_in_later_blocks(const char* from) noexcept;
  // Whether a string without escapes or control bytes starts at `quote`
  // (its opening quote, before the end of the text) and ends, at
  // `closing`, within the 64 bits of the string stops read at its first
  // byte, in the window. Moves nothing.
  bool plain_string_at(const char* quote, const char*& closing) const noexcept {
    if (*quote != '"') return false;
    auto offset = static_cast<std::size_t>(quote + 1 - window_);
    if (offset >= window_bytes_) return false;
    std::uint64_t bits;
    std::memcpy(&bits, reinterpret_cast<const char*>(masks_.string_stop) + offset / 8, sizeof bits);
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    bits >>= offset % 8;
    if (bits == 0) return false;
    closing = quote + 1 + __builtin_ctzll(bits);
    return *closing == '"';
  }
  // Moves the cursor, which is at a blank, past the blanks.
  [[gnu::noinline]] void skip_blanks() noexcept { p_ = next_stop<Stop::non_blank>(p_); }
  // Whether the window holds the text's last block (padded with spaces).
  bool window_holds_last_block() const noexcept {
    return window_bytes_ > static_cast<std::size_t>(end_ - window_);
  }
  // The window after this one: false when there is none, or when the
  // scanner stops at bytes that are not UTF-8 (and fails).
  bool next_window() noexcept;
  // The masks of the window that starts at window_, after what carry_ tells.
  void scan_window() noexcept;

  const char* const begin_;
  const char* const end_;
  const char* p_;
  unsigned depth_budget_ = max_nesting_depth + 1;
  const char* error_message_ = nullptr;
  const char* error_position_ = nullptr;
  bool stop_at_bad_utf8_;

  using ScanFunction = void (*)(const char*, std::size_t, structural::StopWindow&, std::size_t,
                                structural::Carry&) noexcept;
  ScanFunction scan_;
  // The masks cover window_bytes_ bytes from window_ (the last block of the
  // text reaches past its end); carry_ is what they hand on, window_carry_
  // what the blocks before the window handed to it.
  const char* window_;
  std::size_t window_bytes_ = 0;
  structural::Carry carry_;
  structural::Carry window_carry_;
  // The window's masks: the string stops, and the bytes that are not
  // blanks; a zero word after each.
  structural::StopWindow masks_;
};

// ---- the steps taken for nearly every byte, inline ----------------------------

// The kind each byte starts, or none: one load instead of a chain of tests.
namespace scanner_detail {
inline constexpr std::uint8_t no_kind = 0xFF;
inline constexpr auto kind_of_first_byte = [] {
  struct Table {
    std::uint8_t kind[256];
  } table{};
  for (std::uint8_t& kind : table.kind) kind = no_kind;
  table.kind[static_cast<unsigned char>('"')] = static_cast<std::uint8_t>(JsonKind::string);
  table.kind[static_cast<unsigned char>('[')] = static_cast<std::uint8_t>(JsonKind::array);
  table.kind[static_cast<unsigned char>('{')] = static_cast<std::uint8_t>(JsonKind::object);
  table.kind[static_cast<unsigned char>('t')] = static_cast<std::uint8_t>(JsonKind::boolean);
  table.kind[static_cast<unsigned char>('f')] = static_cast<std::uint8_t>(JsonKind::boolean);
  table.kind[static_cast<unsigned char>('n')] = static_cast<std::uint8_t>(JsonKind::null);
  table.kind[static_cast<unsigned char>('-')] = static_cast<std::uint8_t>(JsonKind::number);
  for (char digit = '0'; digit <= '9'; ++digit) {
    table.kind[static_cast<unsigned char>(digit)] = static_cast<std::uint8_t>(JsonKind::number);
  }
  return table;
}();
}  // namespace scanner_detail

inline JsonKind Scanner::peek_kind() noexcept {
  if (p_ == end_) {
    fail_at_end(reader_messages::eof_while_parsing_value);
    return JsonKind::null;
  }
  std::uint8_t kind = scanner_detail::kind_of_first_byte.kind[static_cast<unsigned char>(*p_)];
  if (kind == scanner_detail::no_kind) {
    fail_at(p_, reader_messages::expected_value);
    return JsonKind::null;
  }
  return static_cast<JsonKind>(kind);
}

inline bool Scanner::read_boolean() noexcept {
  if (p_ == end_) return false;
  if (*p_ == 't') {
    if (starts_with_word(p_, end_, "true")) {
      p_ += 4;
      return true;
    }
    fail_in_literal("true");
    return false;
  }
  if (starts_with_word(p_ + 1, end_, "alse")) {
    p_ += 5;
    return false;
  }
  fail_in_literal("false");
  return false;
}

inline void Scanner::read_null() noexcept {
  if (p_ == end_) return;
  if (starts_with_word(p_, end_, "null")) {
    p_ += 4;
    return;
  }
  fail_in_literal("null");
}

inline bool Scanner::begin_container(char close, const char* eof_message) noexcept {
  if (p_ == end_ || !enter_container()) return false;
  skip_whitespace();
  if (p_ == end_) {
    fail_at_end(eof_message);
    return false;
  }
  if (*p_ != close) return true;
  ++p_;
  leave_container();
  return false;
}

inline bool Scanner::begin_array() noexcept {
  return begin_container(']', reader_messages::eof_while_parsing_list);
}

inline bool Scanner::more_elements() noexcept {
  skip_whitespace();
  if (p_ == end_) {
    fail_at_end(reader_messages::eof_while_parsing_list);
    return false;
  }
  if (*p_ == ']') {
    ++p_;
    leave_container();
    return false;
  }
  if (*p_ != ',') {
    fail_at(p_, reader_messages::expected_list_comma_or_end);
    return false;
  }
  ++p_;
  skip_whitespace();
  if (p_ != end_ && *p_ == ']') {
    fail_at(p_, reader_messages::trailing_comma);
    return false;
  }
  return true;
}

inline bool Scanner::begin_object() noexcept {
  return begin_container('}', reader_messages::eof_while_parsing_object);
}

inline bool Scanner::more_members() noexcept {
  skip_whitespace();
  if (p_ == end_) {
    fail_at_end(reader_messages::eof_while_parsing_object);
    return false;
  }
  if (*p_ == '}') {
    ++p_;
    leave_container();
    return false;
  }
  if (*p_ != ',') {
    fail_at(p_, reader_messages::expected_object_comma_or_end);
    return false;
  }
  ++p_;
  skip_whitespace();
  if (p_ == end_) {
    fail_at_end(reader_messages::eof_while_parsing_value);
    return false;
  }
  if (*p_ == '}') {
    fail_at(p_, reader_messages::trailing_comma);
    return false;
  }
  return true;
}

inline JsonNumber Scanner::read_number() noexcept {
  // Short plain integers, most numbers of a stored form, without the
  // general reader: eight digits at a time, at most fifteen, which cannot
  // overflow.
  if (end_ - p_ >= 16) {
    std::uint64_t first = digit_words::load(p_);
    unsigned digits = digit_words::leading_digits(first);
    std::uint64_t value = 0;
    if (digits == 8) {
      std::uint64_t second = digit_words::load(p_ + 8);
      unsigned more = digit_words::leading_digits(second);
      // Sixteen digits or more go to the general reader.
      if (more == 8) return read_number_in_general();
      value = digit_words::value(first, 8) * integer_powers_of_ten[more];
      if (more > 0) value += digit_words::value(second, more);
      digits += more;
    } else if (digits > 0) {
      value = digit_words::value(first, digits);
    }
    // The byte after the digits is in the text, and no digit.
    char after = p_[digits];
    if (digits > 0 && after != '.' && after != 'e' && after != 'E' && (*p_ != '0' || digits == 1)) {
      p_ += digits;
      return JsonNumber::from_unsigned(value);
    }
    return read_number_in_general();
  }
  // Near the end of the text, a digit at a time.
  const char* p = p_;
  std::uint64_t value = 0;
  while (p != end_ && static_cast<unsigned char>(*p - '0') < 10) {
    value = value * 10 + static_cast<unsigned char>(*p - '0');
    ++p;
  }
  std::ptrdiff_t digits = p - p_;
  bool ends_here = p == end_ || (*p != '.' && *p != 'e' && *p != 'E');
  if (digits > 0 && ends_here && (*p_ != '0' || digits == 1)) {
    p_ = p;
    return JsonNumber::from_unsigned(value);
  }
  return read_number_in_general();
}

template <Scanner::Stop kind>
const char* Scanner::next_stop_in_later_blocks(const char* from) noexcept {
  while (true) {
    auto offset = static_cast<std::size_t>(from - window_);
    if (offset < window_bytes_) {
      std::size_t block = offset / structural::block_size;
      std::uint64_t bits = stop_bits<kind>(block) >> (offset % structural::block_size);
      while (bits == 0 && ++block < window_bytes_ / structural::block_size) {
        bits = stop_bits<kind>(block);
        from = window_ + block * structural::block_size;
      }
      if (bits != 0) return from + __builtin_ctzll(bits);
      if (window_holds_last_block()) return end_;
      from = window_ + window_bytes_;
    }
    if (!next_window()) return end_;
  }
}

inline std::string_view Scanner::read_string(Arena& arena) {
  if (p_ == end_) return {};
  const char* start = p_ + 1;
  const char* special = next_stop<Stop::string>(start);
  if (special != end_ && *special == '"') {
    p_ = special + 1;
    return {start, static_cast<std::size_t>(special - start)};
  }
  return read_unusual_string(special, arena);
}

// A key with no escapes followed right by its colon, as a compact writer
// puts it, is taken in one step.
inline std::string_view Scanner::read_key(Arena& arena) {
  if (!at_key()) return {};
  const char* start = p_ + 1;
  const char* special = next_stop<Stop::string>(start);
  std::string_view key;
  if (special != end_ && *special == '"') {
    key = {start, static_cast<std::size_t>(special - start)};
    if (end_ - special > 1 && special[1] == ':') {
      p_ = special + 2;
      skip_whitespace();
      return key;
    }
    p_ = special + 1;
  } else {
    key = read_unusual_string(special, arena);
  }
  if (failed()) return {};
  after_key();
  return failed() ? std::string_view() : key;
}

inline void Scanner::skip_key() noexcept {
  if (!at_key()) return;
  skip_string();
  if (!failed()) after_key();
}

inline void Scanner::skip_string() noexcept {
  if (p_ == end_) return;
  const char* special = next_stop<Stop::string>(p_ + 1);
  if (special != end_ && *special == '"') {
    p_ = special + 1;
    return;
  }
  skip_unusual_string(special);
}

}  // namespace vespatil::json
