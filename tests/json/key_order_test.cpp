#include "json/key_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/arena.h"
#include "json/value.h"

namespace vespatil::json {
namespace {

// The order restated on its own terms: byte vectors compare element by
// element as unsigned values, a prefix first.
using Bytes = std::vector<unsigned char>;

Bytes bytes_of(std::string_view key) {
  return Bytes(key.begin(), key.end());
}

int sign(int value) {
  return (value > 0) - (value < 0);
}

int oracle_compare(std::string_view a, std::string_view b) {
  Bytes x = bytes_of(a);
  Bytes y = bytes_of(b);
  return x < y ? -1 : (y < x ? 1 : 0);
}

using namespace std::string_view_literals;

TEST(CompareKeys, OrdersUnsignedBytesWithPrefixesFirst) {
  struct Case {
    std::string_view a;
    std::string_view b;
    int expected;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"a", "b", -1},
      {"B", "a", -1},
      {"ab", "a", 1},
      {"a\0"sv, "a", 1},
      {"a\0b"sv, "a\0a"sv, 1},
      {"\x7f", "\x80", -1},
      {"\xff", "\x80", 1},
      {"\xc3\xa9", "z", 1},
      // Within and across the eight-byte words.
      {"abcdefgh", "abcdefgh", 0},
      {"abcdefgh", "abcdefghi", -1},
      {"abcdefgX", "abcdefgY", -1},
      {"abcdefghA", "abcdefghB", -1},
      {"b0000000", "a9999999", 1},
      {"a0000009", "a9000000", -1},
      {"aaaaaaa\x80", "aaaaaaa\x7f", 1},
      {"\x80"
       "aaaaaaa",
       "\x7f"
       "zzzzzzz",
       1},
      {"0123456789abcdef!", "0123456789abcdef", 1},
      {"0123456789abcdef\x90", "0123456789abcdef\x10", 1},
      {"0123456789abcdeF~~", "0123456789abcdef", -1},
      // Shorter than a word: zero bytes are no padding.
      {"ab", "ab\0"sv, -1},
      {"abc\0"sv, "abc", 1},
      {"a\0\0\0\0\0\0"sv, "a\0\0\0\0\0"sv, 1},
      {"abcd\0"sv, "abcd\0\0\0\0"sv, -1},
      {"abcde", "abcdf", -1},
      {"abcdefg", "abcdeff", 1},
      {"ab\x80", "ab\x7f", 1},
      {"en", "en-US", -1},
      {"zh", "und", 1},
      {"\0"sv, "", 1},
      // Past a word, one key ending inside the next one.
      {"abcdefgh\0"sv, "abcdefgh", 1},
      {"abcdefghij", "abcdefghij\0\0\0\0\0\0"sv, -1},
      {"abcdefghij", "abcdefghi\xff\0\0\0\0\0"sv, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compare_keys(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compare_keys(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    EXPECT_EQ(key_less(c.a, c.b), c.expected < 0) << c.a << " vs " << c.b;
    EXPECT_EQ(oracle_compare(c.a, c.b), c.expected) << "the table itself: " << c.a;
  }
}

TEST(CompareKeys, AgreesWithTheByteOrderOnRandomKeys) {
  // Few distinct bytes, so that keys share long prefixes across word edges.
  std::mt19937 random(11);
  const char alphabet[] = {'\0', 'a', 'b', '\x7f', '\x80', '\xff'};
  auto random_key = [&] {
    std::string key(random() % 20, 'a');
    for (char& c : key) c = alphabet[random() % sizeof alphabet];
    return key;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string a = random_key();
    std::string b = random() % 4 == 0 ? a + random_key() : random_key();
    if (random() % 2 == 0) std::swap(a, b);
    ASSERT_EQ(sign(compare_keys(a, b)), oracle_compare(a, b)) << round;
  }
}

TEST(CompareKeys, ReadsNoByteOutsideTheKeys) {
  // Every pair of keys up to 17 bytes, each in a buffer of exactly its size
  // (the address sanitizer sees a read past one), the last byte differing
  // or not.
  std::vector<std::unique_ptr<char[]>> buffers;
  std::vector<std::string_view> keys;
  for (std::size_t size = 0; size <= 17; ++size) {
    for (char last : {'a', 'b', '\0'}) {
      buffers.push_back(std::make_unique<char[]>(size));
      std::fill_n(buffers.back().get(), size, 'a');
      if (size > 0) buffers.back()[size - 1] = last;
      keys.emplace_back(buffers.back().get(), size);
    }
  }
  for (std::string_view a : keys) {
    for (std::string_view b : keys) {
      ASSERT_EQ(sign(compare_keys(a, b)), oracle_compare(a, b))
          << a.size() << " bytes vs " << b.size() << " bytes";
    }
  }
}

// A keyed record other than a member: its position in the input tells which
// of a repeated key was kept.
struct Entry {
  std::string_view name;
  int given;
};

using Kept = std::vector<std::pair<Bytes, int>>;

// Insert-or-assign into an ordered map: the later value of a key replaces
// the earlier one.
Kept expected_for(const std::vector<std::string>& keys) {
  std::map<Bytes, int> last;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    last.insert_or_assign(bytes_of(keys[i]), static_cast<int>(i));
  }
  return Kept(last.begin(), last.end());
}

bool strictly_ascending(const Kept& expected, std::size_t count) {
  if (expected.size() != count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (expected[i].second != static_cast<int>(i)) return false;
  }
  return true;
}

// Sorts `keys` both as plain records and as the members of an object, and
// checks each against the map.
void check_sort(const std::vector<std::string>& keys) {
  Kept expected = expected_for(keys);
  bool already_in_order = strictly_ascending(expected, keys.size());

  std::vector<Entry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], static_cast<int>(i)});
  const Entry untouched{"scratch", -1};
  std::vector<Entry> scratch(keys.size(), untouched);
  std::size_t kept = sort_keep_last(entries.data(), entries.size(), scratch.data(),
                                    [](const Entry& entry) { return entry.name; });
  Kept got;
  for (std::size_t i = 0; i < kept; ++i)
    got.emplace_back(bytes_of(entries[i].name), entries[i].given);
  EXPECT_EQ(got, expected);
  if (already_in_order) {
    // Nothing moved, and the scratch was never needed.
    EXPECT_TRUE(std::all_of(scratch.begin(), scratch.end(),
                            [&](const Entry& e) { return e.given == untouched.given; }));
  }

  Arena arena;
  std::vector<JsonMember> members;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    members.push_back({keys[i], JsonValue::number(JsonNumber::from_unsigned(i))});
  }
  JsonObject object = make_object(members, arena);
  Kept from_object;
  for (const JsonMember& member : object) {
    from_object.emplace_back(bytes_of(member.key),
                             static_cast<int>(member.value.as_number().as_unsigned()));
  }
  EXPECT_EQ(from_object, expected);
  if (already_in_order) {
    EXPECT_EQ(object.members().data(), members.data());
  }
}

// Distinct keys of three letters that ascend with `i`.
std::string ascending_key(std::size_t i) {
  return {static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
          static_cast<char>('a' + i % 26)};
}

std::vector<std::string> ascending(std::size_t count) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) keys.push_back(ascending_key(i));
  return keys;
}

std::vector<std::string> reversed(std::size_t count) {
  std::vector<std::string> keys = ascending(count);
  std::reverse(keys.begin(), keys.end());
  return keys;
}

// Reversed distinct keys, with each key at a position in `repeat_at`
// replaced by its predecessor's: the repeats straddle those positions.
std::vector<std::string> reversed_with_repeats(std::size_t count,
                                               std::initializer_list<std::size_t> repeat_at) {
  std::vector<std::string> keys = reversed(count);
  for (std::size_t position : repeat_at) keys[position] = keys[position - 1];
  return keys;
}

TEST(SortKeepLast, MatchesInsertOrAssignIntoAnOrderedMap) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
  };
  std::vector<std::string> prefixes;
  for (std::size_t length : {3, 0, 17, 8, 1, 9, 16, 7, 8, 0, 2})
    prefixes.push_back(std::string(length, 'p'));
  std::vector<std::string> high_bytes = {
      "\xff",     "a",           "\x80",        "\x7f",        "\xc3\xa9", "",
      "\x80\x80", "aaaaaaa\x80", "aaaaaaa\x7f", "aaaaaaa\xff", "\x80",     "Z"};
  const Case cases[] = {
      {"empty", {}},
      {"one", {"k"}},
      {"two in order", {"a", "b"}},
      {"two repeated", {"a", "a"}},
      {"ascending 15", ascending(15)},
      {"ascending 16", ascending(16)},
      {"ascending 17", ascending(17)},
      {"ascending 33", ascending(33)},
      {"ascending 100", ascending(100)},
      {"reverse 2", reversed(2)},
      {"reverse 16", reversed(16)},
      {"reverse 17", reversed(17)},
      {"reverse 32", reversed(32)},
      {"reverse 33", reversed(33)},
      {"reverse 100", reversed(100)},
      {"all equal 16", std::vector<std::string>(16, "same")},
      {"all equal 17", std::vector<std::string>(17, "same")},
      {"all equal 100", std::vector<std::string>(100, "same")},
      {"repeat across the first run edge", reversed_with_repeats(32, {16})},
      {"repeats across run edges", reversed_with_repeats(65, {16, 32, 48, 64})},
      {"repeats at run ends", reversed_with_repeats(64, {15, 31, 47, 63})},
      {"repeats at run starts", reversed_with_repeats(49, {17, 33})},
      {"ascending then a repeat of the first",
       [] {
         std::vector<std::string> keys = ascending(40);
         keys.push_back(keys.front());
         return keys;
       }()},
      {"ascending with one repeat",
       [] {
         std::vector<std::string> keys = ascending(40);
         keys[20] = keys[19];
         return keys;
       }()},
      {"prefixes", prefixes},
      {"bytes above 0x7F", high_bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check_sort(c.keys);
  }
}

TEST(SortKeepLast, MatchesTheMapOnRandomKeys) {
  // Keys from a few bytes and lengths: many repeats, prefixes and high bytes.
  std::mt19937 random(5);
  const char alphabet[] = {'a', 'b', '\0', '\x80', '\xff'};
  for (int round = 0; round < 400; ++round) {
    std::size_t count = random() % 300;
    std::size_t longest = 1 + random() % 10;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
      std::string key(random() % longest, 'a');
      for (char& c : key) c = alphabet[random() % sizeof alphabet];
      keys.push_back(key);
    }
    SCOPED_TRACE(round);
    check_sort(keys);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vespatil::json
