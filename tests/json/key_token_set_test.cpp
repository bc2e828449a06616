// The perfect hash of a set of key tokens finds each key written as its
// token, and nothing else: not a key that shares its first bytes, not the
// same key written another way.
#include "json/key_token_set.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <string>
#include <string_view>

namespace vespatil::json {
namespace {

constexpr std::array<std::string_view, 6> keys = {"name", "names", "url", "title", "type", "size"};
constexpr KeyTokenSet<keys.size()> set{keys};

// The index found at the start of `text`, padded so that a block can be read.
int index_in(std::string text) {
  text.append(KeyToken::capacity, ' ');
  return set.index_at(text.data());
}

TEST(KeyTokenSet, FindsEachKeyWrittenAsItsToken) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(index_in("\"" + std::string(keys[i]) + "\":1"), static_cast<int>(i)) << keys[i];
  }
}

TEST(KeyTokenSet, FindsNothingElse) {
  for (const char* text : {
           R"("nam":1)",    // a prefix of a key
           R"("namex":1)",  // a key's first bytes, longer
           R"("Name":1)",   // case matters
           R"("name" :1)",  // not the compact form
           R"("n\u0061me":1)",
           R"("urls":1)",
           R"("titles":1)",  // a key's first bytes, and its token's but for the last
           R"("siz":1)",
           R"(name":1)",  // no opening quote
           R"("":1)",
       }) {
    EXPECT_EQ(index_in(text), -1) << text;
  }
}

// A key read in general, decoded, is looked up by the same hash: each key of
// the set and nothing else, not a key that holds a token's closing `":`.
TEST(KeyTokenSet, FindsEachDecodedKeyAndNothingElse) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(set.index_of(keys[i]), static_cast<int>(i)) << keys[i];
  }
  const std::string_view others[] = {"nam",
                                     "namex",
                                     "Name",
                                     "name ",
                                     "urls",
                                     "titles",
                                     "siz",
                                     "",
                                     "url\":",
                                     "url\":1",
                                     "name\":x",
                                     std::string_view("name\0", 5),
                                     "a key far too long for any token"};
  for (std::string_view key : others) {
    EXPECT_EQ(set.index_of(key), -1) << key;
  }
}

// At the scanner: each key of the set however it is written (as its token,
// with a blank before its colon, escaped, too close to the end of the text
// for a token's load), and any other key read with its text, the cursor at
// the member's value in every case.
TEST(KeyTokenSet, TheScannerFindsEachKeyOfTheSetAndReadsAnyOther) {
  struct Member {
    int index;
    std::string_view key;  // when none of the set
  };
  const Member members[] = {
      {3, {}},          // "title" as its token
      {-1, "tit"},      // a token of no key of the set
      {-1, "names_x"},  // the same, sharing the hashed bytes of a key
      {0, {}},          // "name" with a blank before its colon
      {1, {}},          // "names" escaped
      {-1, "tit le"},   // none of the set, with a blank before its colon
      {-1, "a key far too long for any token"},
      {2, {}},  // "url", too close to the end
  };
  Arena arena;
  std::string text = R"({"title": 0, "tit":1, "names_x":2, "name" :3, "n\u0061mes":4, "tit le" :5,)"
                     R"( "a key far too long for any token":6, "url":7})";
  Scanner scanner(text);
  ASSERT_TRUE(scanner.begin_object());
  std::size_t at = 0;
  do {
    ASSERT_LT(at, std::size(members));
    std::string_view key;
    EXPECT_EQ(scanner.read_key_of(set, arena, key), members[at].index) << at;
    if (members[at].index < 0) {
      EXPECT_EQ(key, members[at].key) << at;
    }
    EXPECT_EQ(scanner.read_number().as_unsigned(), at);
    ++at;
  } while (scanner.more_members());
  EXPECT_FALSE(scanner.failed());
  EXPECT_EQ(at, std::size(members));
}

}  // namespace
}  // namespace vespatil::json
