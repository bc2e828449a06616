// The perfect hash of a set of key tokens finds each key written as its
// token, and nothing else: not a key that shares its first bytes, not the
// same key written another way.
#include "json/key_token_set.h"

#include <gtest/gtest.h>

#include <array>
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

TEST(KeyTokenSet, TheScannerTakesTheTokenAndNothingOnAMiss) {
  Arena arena;
  std::string text = R"({"title": "a", "tit":1, "url":2})";
  Scanner scanner(text);
  ASSERT_TRUE(scanner.begin_object());
  EXPECT_EQ(scanner.match_key_token_of(set), 3);
  EXPECT_EQ(scanner.read_string(arena), "a");
  ASSERT_TRUE(scanner.more_members());
  EXPECT_EQ(scanner.match_key_token_of(set), -1);
  EXPECT_EQ(scanner.read_key(arena), "tit");
  scanner.read_number();
  ASSERT_TRUE(scanner.more_members());
  // Too close to the end of the text for a block: read in general.
  EXPECT_EQ(scanner.match_key_token_of(set), -1);
  EXPECT_EQ(scanner.read_key(arena), "url");
}

}  // namespace
}  // namespace vespatil::json
