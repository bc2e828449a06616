#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "json/byte_scan.h"
#include "json/number_reader.h"
#include "json/reader_messages.h"
#include "json/scratch_stack.h"
#include "json/text_scan.h"
#include "json/utf8.h"

namespace vespatil::json {
namespace {

namespace messages = reader_messages;

// Runs shorter than this are sorted by insertion before merging.
constexpr std::size_t insertion_sort_run = 16;

void insertion_sort(JsonMember* members, std::size_t count) noexcept {
  for (std::size_t i = 1; i < count; ++i) {
    JsonMember member = members[i];
    std::size_t j = i;
    // Strictly less: equal keys keep their text order.
    for (; j > 0 && compare_key_bytes(member.key, members[j - 1].key) < 0; --j)
      members[j] = members[j - 1];
    members[j] = member;
  }
}

// Stable merge sort of `members` by key, with `scratch` (as many slots) for
// the merge passes.
void sort_members(JsonMember* members, JsonMember* scratch, std::size_t count) noexcept {
  for (std::size_t start = 0; start < count; start += insertion_sort_run) {
    insertion_sort(members + start, std::min(insertion_sort_run, count - start));
  }
  JsonMember* from = members;
  JsonMember* to = scratch;
  for (std::size_t width = insertion_sort_run; width < count; width *= 2) {
    for (std::size_t start = 0; start < count; start += 2 * width) {
      std::size_t middle = std::min(start + width, count);
      std::size_t stop = std::min(start + 2 * width, count);
      std::size_t left = start;
      std::size_t right = middle;
      std::size_t out = start;
      while (left < middle && right < stop) {
        // Taking the left one on equal keys keeps the sort stable.
        to[out++] =
            compare_key_bytes(from[right].key, from[left].key) < 0 ? from[right++] : from[left++];
      }
      while (left < middle) to[out++] = from[left++];
      while (right < stop) to[out++] = from[right++];
    }
    std::swap(from, to);
  }
  if (from != members) std::memcpy(static_cast<void*>(members), from, count * sizeof(JsonMember));
}

bool strictly_ascending(const JsonMember* members, std::size_t count) noexcept {
  for (std::size_t i = 1; i < count; ++i) {
    if (compare_key_bytes(members[i - 1].key, members[i].key) >= 0) return false;
  }
  return true;
}

bool starts_with_word(const char* p, const char* end, const char (&word)[5]) noexcept {
  if (end - p < 4) return false;
  std::uint32_t bytes;
  std::uint32_t expected;
  std::memcpy(&bytes, p, 4);
  std::memcpy(&expected, word, 4);
  return bytes == expected;
}

bool is_leading_surrogate(std::int32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_trailing_surrogate(std::int32_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A recursive-descent reader over one text. It keeps only its position; line
// and column are worked out from it when an error is raised. Values and
// strings come back by value; after the first error, failed() is true and
// every caller returns at once.
class Reader {
 public:
  Reader(std::string_view text, Arena& arena, bool items_in_text_order = false,
         unsigned enclosing_levels = 0) noexcept
      : begin_(text.data()),
        end_(text.data() + text.size()),
        p_(begin_),
        arena_(arena),
        initial_depth_budget_(max_nesting_depth + 1 - enclosing_levels),
        depth_budget_(initial_depth_budget_),
        items_in_text_order_(items_in_text_order) {}

  Result<JsonValue> read() {
    Arena::Mark start = arena_.mark();
    skip_whitespace();
    JsonValue value = read_item_or_value();
    if (!failed()) {
      skip_whitespace();
      if (p_ == end_) return value;
      fail_at(p_, messages::trailing_characters);
    }
    // Nothing of a failed read survives.
    arena_.rewind(start);
    return make_error();
  }

 private:
  bool failed() const noexcept { return error_message_ != nullptr; }

  // An error that names the byte at `byte`.
  void fail_at(const char* byte, const char* message) noexcept {
    fail_at_position(byte + 1, message);
  }
  void fail_at_end(const char* message) noexcept { fail_at_position(end_, message); }
  void fail_at_position(const char* position, const char* message) noexcept {
    error_position_ = position;
    error_message_ = message;
  }

  JsonError make_error() const {
    auto index = static_cast<std::size_t>(error_position_ - begin_);
    std::string_view read(begin_, index);
    std::size_t last_line_feed = read.rfind('\n');
    JsonError error;
    error.message = error_message_;
    error.line = 1 + static_cast<std::uint64_t>(std::count(read.begin(), read.end(), '\n'));
    error.column = last_line_feed == std::string_view::npos ? index : index - (last_line_feed + 1);
    return error;
  }

  void skip_whitespace() noexcept {
    while (p_ != end_ && is_json_whitespace(*p_)) ++p_;
  }

  // A value where a file-list item may stand: an object there is left in
  // text order when the caller asked for that.
  JsonValue read_item_or_value() {
    if (items_in_text_order_ && p_ != end_ && *p_ == '{') return read_object(false);
    return read_value();
  }

  JsonValue read_value() {
    if (p_ == end_) {
      fail_at_end(messages::eof_while_parsing_value);
      return {};
    }
    switch (*p_) {
      case '"': {
        ++p_;
        return JsonValue::string(read_string());
      }
      case '[':
        return read_array();
      case '{':
        return read_object();
      case 't':
        if (starts_with_word(p_, end_, "true")) {
          p_ += 4;
          return JsonValue::boolean(true);
        }
        fail_in_literal("true");
        return {};
      case 'f':
        if (starts_with_word(p_ + 1, end_, "alse")) {
          p_ += 5;
          return JsonValue::boolean(false);
        }
        fail_in_literal("false");
        return {};
      case 'n':
        if (starts_with_word(p_, end_, "null")) {
          p_ += 4;
          return JsonValue::null();
        }
        fail_in_literal("null");
        return {};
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
      case '9': {
        NumberRead number = read_number(p_, end_);
        if (number.error_message != nullptr) {
          fail_at_position(number.error_position, number.error_message);
          return {};
        }
        p_ = number.end;
        return JsonValue::number(number.number);
      }
      default:
        fail_at(p_, messages::expected_value);
        return {};
    }
  }

  // `p_` is at the first letter of `word`, and the text does not go on with
  // the rest of it: fails at the first letter that differs, or at the end.
  void fail_in_literal(std::string_view word) noexcept {
    for (std::size_t i = 1; i < word.size(); ++i) {
      const char* byte = p_ + i;
      if (byte == end_) return fail_at_end(messages::eof_while_parsing_value);
      if (*byte != word[i]) return fail_at(byte, messages::expected_ident);
    }
  }

  // Takes one level of the nesting budget for the bracket at `p_`.
  bool enter_container() noexcept {
    if (--depth_budget_ == 0) {
      fail_at(p_, messages::recursion_limit_exceeded);
      return false;
    }
    ++p_;
    return true;
  }

  JsonValue read_array() {
    bool top_level = depth_budget_ == initial_depth_budget_;
    if (!enter_container()) return {};
    skip_whitespace();
    if (p_ == end_) {
      fail_at_end(messages::eof_while_parsing_list);
      return {};
    }
    std::size_t base = elements_.size();
    if (*p_ != ']') {
      while (true) {
        JsonValue element = top_level ? read_item_or_value() : read_value();
        if (failed()) return {};
        elements_.push_back(element);
        skip_whitespace();
        if (p_ == end_) {
          fail_at_end(messages::eof_while_parsing_list);
          return {};
        }
        if (*p_ == ']') break;
        if (*p_ != ',') {
          fail_at(p_, messages::expected_list_comma_or_end);
          return {};
        }
        ++p_;
        skip_whitespace();
        if (p_ != end_ && *p_ == ']') {
          fail_at(p_, messages::trailing_comma);
          return {};
        }
      }
    }
    ++p_;  // the closing bracket
    ++depth_budget_;
    std::size_t count = elements_.size() - base;
    JsonValue* elements = nullptr;
    if (count != 0) {
      elements = arena_.allocate_array<JsonValue>(count);
      std::memcpy(static_cast<void*>(elements), elements_.data() + base, count * sizeof(JsonValue));
      elements_.truncate(base);
    }
    return JsonValue::array({elements, count});
  }

  // In key order with the last of each repeated key kept, unless `in_order`
  // is false: then as the text has them.
  JsonValue read_object(bool in_order = true) {
    if (!enter_container()) return {};
    skip_whitespace();
    if (p_ == end_) {
      fail_at_end(messages::eof_while_parsing_object);
      return {};
    }
    std::size_t base = members_.size();
    if (*p_ != '}') {
      while (true) {
        if (*p_ != '"') {
          fail_at(p_, messages::key_must_be_a_string);
          return {};
        }
        ++p_;
        std::string_view key = read_string();
        if (failed()) return {};
        skip_whitespace();
        if (p_ == end_) {
          fail_at_end(messages::eof_while_parsing_object);
          return {};
        }
        if (*p_ != ':') {
          fail_at(p_, messages::expected_colon);
          return {};
        }
        ++p_;
        skip_whitespace();
        JsonValue value = read_value();
        if (failed()) return {};
        JsonMember& member = members_.push_slot();
        member.key = key;
        member.value = value;
        skip_whitespace();
        if (p_ == end_) {
          fail_at_end(messages::eof_while_parsing_object);
          return {};
        }
        if (*p_ == '}') break;
        if (*p_ != ',') {
          fail_at(p_, messages::expected_object_comma_or_end);
          return {};
        }
        ++p_;
        skip_whitespace();
        if (p_ == end_) {
          fail_at_end(messages::eof_while_parsing_value);
          return {};
        }
        if (*p_ == '}') {
          fail_at(p_, messages::trailing_comma);
          return {};
        }
      }
    }
    ++p_;  // the closing brace
    ++depth_budget_;
    return JsonValue::object(in_order ? finish_object(base) : finish_object_in_text_order(base));
  }

  // Moves the members from `base` up into an exactly sized arena array as
  // they are: not a valid JsonObject, only for items_in_text_order_.
  JsonObject finish_object_in_text_order(std::size_t base) {
    std::size_t count = members_.size() - base;
    if (count == 0) return JsonObject();
    auto* members = arena_.allocate_array<JsonMember>(count);
    std::memcpy(static_cast<void*>(members), members_.data() + base, count * sizeof(JsonMember));
    members_.truncate(base);
    return JsonObject::from_sorted_unique({members, count});
  }

  // Moves the members from `base` up into an exactly sized arena array, in
  // key order with the last of each repeated key kept.
  JsonObject finish_object(std::size_t base) {
    std::size_t count = members_.size() - base;
    if (count == 0) return JsonObject();
    JsonMember* collected = members_.data() + base;
    auto* members = arena_.allocate_array<JsonMember>(count);
    std::memcpy(static_cast<void*>(members), collected, count * sizeof(JsonMember));
    members_.truncate(base);
    // Stored values come in key order already; only others need the sort.
    if (strictly_ascending(members, count)) return JsonObject::from_sorted_unique({members, count});
    sort_members(members, collected, count);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      bool superseded = i + 1 < count && members[i + 1].key == members[i].key;
      if (!superseded) members[kept++] = members[i];
    }
    arena_.shrink_last_allocation(reinterpret_cast<char*>(members + kept));
    return JsonObject::from_sorted_unique({members, kept});
  }

  // `p_` is just after the opening quotation mark.
  std::string_view read_string() {
    const char* start = p_;
    const char* special = byte_scan::find_string_special(start, end_);
    if (special != end_ && *special == '"') {
      p_ = special + 1;
      return {start, static_cast<std::size_t>(special - start)};
    }
    if (special == end_) {
      fail_at_end(messages::eof_while_parsing_string);
      return {};
    }
    if (*special != '\\') {
      fail_at(special, messages::control_character_in_string);
      return {};
    }
    return read_escaped_string(start, special);
  }

  // Where the string from `backslash` on would end, skipping each escaped
  // byte: an upper bound for the bytes that decoding it can produce, since no
  // escape decodes to more bytes than it is written with.
  const char* string_end_bound(const char* backslash) const noexcept {
    const char* p = backslash;
    while (true) {
      if (*p == '"') return p;
      if (*p == '\\') {
        if (end_ - p <= 2) return end_;
        p += 2;
      } else {
        ++p;  // a control character; decoding stops there
      }
      p = byte_scan::find_string_special(p, end_);
      if (p == end_) return end_;
    }
  }

  // Decodes a string that has escapes straight into arena storage sized for
  // the worst case, then gives back what it did not use.
  std::string_view read_escaped_string(const char* start, const char* backslash) {
    auto bound = static_cast<std::size_t>(string_end_bound(backslash) - start);
    char* buffer = arena_.allocate_array<char>(bound);
    auto plain = static_cast<std::size_t>(backslash - start);
    std::memcpy(buffer, start, plain);
    char* write = buffer + plain;
    const char* p = backslash;
    while (true) {
      // `p` is at a backslash.
      ++p;
      if (p == end_) {
        fail_at_end(messages::eof_while_parsing_string);
        return {};
      }
      switch (*p) {
        case '"':
        case '\\':
        case '/':
          *write++ = *p;
          break;
        case 'b':
          *write++ = '\b';
          break;
        case 'f':
          *write++ = '\f';
          break;
        case 'n':
          *write++ = '\n';
          break;
        case 'r':
          *write++ = '\r';
          break;
        case 't':
          *write++ = '\t';
          break;
        case 'u':
          if (!read_hex_escape(p, write)) return {};
          break;
        default:
          fail_at(p, messages::invalid_escape);
          return {};
      }
      ++p;
      const char* special = byte_scan::find_string_special(p, end_);
      if (special == end_) {
        fail_at_end(messages::eof_while_parsing_string);
        return {};
      }
      std::memcpy(write, p, static_cast<std::size_t>(special - p));
      write += special - p;
      p = special;
      if (*p == '"') break;
      if (*p != '\\') {
        fail_at(p, messages::control_character_in_string);
        return {};
      }
    }
    p_ = p + 1;
    arena_.shrink_last_allocation(write);
    return {buffer, static_cast<std::size_t>(write - buffer)};
  }

  // Reads the four digits after the `u` at `u` into a code unit; leaves `u`
  // at the last digit.
  bool read_code_unit(const char*& u, std::int32_t& unit) noexcept {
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
  bool read_hex_escape(const char*& p, char*& write) noexcept {
    std::int32_t unit;
    if (!read_code_unit(p, unit)) return false;
    if (is_trailing_surrogate(unit)) {
      fail_at(p, messages::lone_leading_surrogate);
      return false;
    }
    if (!is_leading_surrogate(unit)) {
      write = encode_utf8(static_cast<char32_t>(unit), write);
      return true;
    }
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
    std::uint32_t code_point = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                               (static_cast<std::uint32_t>(trailing) - 0xDC00);
    write = encode_utf8(code_point, write);
    return true;
  }

  const char* const begin_;
  const char* const end_;
  const char* p_;
  Arena& arena_;
  const unsigned initial_depth_budget_;
  unsigned depth_budget_;
  const char* error_message_ = nullptr;
  const char* error_position_ = nullptr;
  const bool items_in_text_order_;
  // Elements and members of the containers still open, innermost on top.
  ScratchStack<JsonValue, 64> elements_;
  ScratchStack<JsonMember, 32> members_;
};

}  // namespace

Result<JsonValue> parse_json_text(std::string_view text, Arena& arena) {
  Reader reader(text, arena);
  return reader.read();
}

Result<JsonValue> parse_json_text_items_in_text_order(std::string_view text, Arena& arena,
                                                      unsigned enclosing_levels) {
  Reader reader(text, arena, true, enclosing_levels);
  return reader.read();
}

}  // namespace vespatil::json
