/*
 * Checks the two property lookups, is_printable and is_grapheme_extend, from three sides. The
 * committed table source is compared byte for byte with fresh generator output, then the lookups
 * are compared with the character data for each code point below 0x110000, and last with a short
 * list of characters written out by hand. The first two tests work from the same data directory,
 * so a table edited by hand fails the first even where the lookups still agree with the data. The
 * tests share only constants and can run in any order.
 */
#include "json/unicode_properties.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vespatil::json {
namespace {

// One past the last code point, 0x10FFFF. It sizes the per-code-point vectors and is the exclusive
// bound on ranges read from the files.
constexpr char32_t code_point_count = 0x110000;

const std::string data_dir = std::string(VESPATIL_TEST_DATA_DIR) + "/unicode-17.0.0";
const std::string committed_table =
    std::string(VESPATIL_SOURCE_DIR) + "/json/unicode_tables.generated.cpp";

// Binary mode keeps line endings as stored, so the comparison is exact. A file that cannot be
// opened yields an empty string rather than an error, which is why the caller checks for
// emptiness.
std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Calls `on_range(first, last, value)` for every "first..last ; value" line;
// a missing file or one without ranges is a failure.
template <class OnRange>
void read_ranges(const std::string& path, OnRange on_range) {
  std::ifstream in(path);
  // A fatal assertion in a helper returns from the helper only, so the calling test goes on with
  // whatever was filled in so far.
  ASSERT_TRUE(in) << "cannot read " << path;
  std::string line;
  int ranges = 0;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line. Blank and comment-only lines
    // then have no ';' and are skipped.
    line = line.substr(0, line.find('#'));
    std::size_t separator = line.find(';');
    if (separator == std::string::npos) continue;
    std::string range = line.substr(0, separator);
    std::string value = line.substr(separator + 1);
    value.erase(0, value.find_first_not_of(' '));
    // For a blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the value becomes
    // empty. Trimming the '\r' lets files with CRLF endings read the same.
    value.erase(value.find_last_not_of(" \r") + 1);
    // "0041..005A " gives 0x41 and 0x5A, since stoul stops at the trailing space. A line with a
    // single code point has no dots and is its own last.
    std::size_t dots = range.find("..");
    unsigned long first = std::stoul(range.substr(0, dots), nullptr, 16);
    unsigned long last =
        dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
    ASSERT_LE(first, last);
    // The callbacks index vectors of code_point_count entries with no check of their own, so this
    // bound must hold before they are called.
    ASSERT_LT(last, code_point_count);
    on_range(static_cast<char32_t>(first), static_cast<char32_t>(last), value);
    ++ranges;
  }
  ASSERT_GT(ranges, 0) << path << " holds no ranges";
}

TEST(UnicodeTables, CommittedTableMatchesTheGenerator) {
  // The process id keeps test processes running at the same time from writing to one file.
  std::filesystem::path regenerated = std::filesystem::temp_directory_path() /
                                      ("unicode_tables_" + std::to_string(getpid()) + ".cpp");
  std::string command = std::string(VESPATIL_PYTHON3) +
                        " \"" VESPATIL_SOURCE_DIR "/tools/generate_unicode_tables.py\" \"" +
                        data_dir + "\" \"" + regenerated.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string fresh = file_contents(regenerated.string());
  // Removed before the checks below, so a mismatch leaves no temporary file behind.
  std::filesystem::remove(regenerated);
  ASSERT_FALSE(fresh.empty());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files on a mismatch.
  EXPECT_TRUE(fresh == file_contents(committed_table))
      << "json/unicode_tables.generated.cpp is stale: run tools/generate_unicode_tables.py";
}

TEST(UnicodeTables, EveryCodePointAgreesWithTheCharacterData) {
  const std::set<std::string> not_printable_categories = {"Cc", "Cf", "Cs", "Co",
                                                          "Cn", "Zl", "Zp", "Zs"};
  // A count rather than a flag: a code point the file leaves out stays at 0 and one in two
  // overlapping ranges reaches 2, and both fail the check for exactly 1 below.
  std::vector<char> category_seen(code_point_count, 0);
  std::vector<char> printable(code_point_count, 0);
  read_ranges(data_dir + "/general-category.txt",
              [&](char32_t first, char32_t last, const std::string& category) {
                for (char32_t c = first; c <= last; ++c) {
                  ++category_seen[c];
                  // The space is printable although its category is Zs.
                  printable[c] = c == 0x20 || not_printable_categories.count(category) == 0;
                }
              });
  // Code points that the file does not list keep 0, meaning they lack the property; unlike the
  // categories, full coverage is not required.
  std::vector<char> grapheme_extend(code_point_count, 0);
  read_ranges(data_dir + "/grapheme-extend.txt",
              [&](char32_t first, char32_t last, const std::string& property) {
                EXPECT_EQ(property, "Grapheme_Extend");
                for (char32_t c = first; c <= last; ++c) grapheme_extend[c] = 1;
              });

  int mismatches = 0;
  // The cap keeps a badly wrong table from flooding the output. One code point can add two
  // mismatches, so a count of 19 can still end at 21.
  for (char32_t c = 0; c < code_point_count && mismatches < 20; ++c) {
    ASSERT_EQ(category_seen[c], 1) << "U+" << std::hex << static_cast<unsigned>(c);
    if (is_printable(c) != (printable[c] != 0)) {
      ++mismatches;
      ADD_FAILURE() << "is_printable(U+" << std::hex << static_cast<unsigned>(c) << ")";
    }
    if (is_grapheme_extend(c) != (grapheme_extend[c] != 0)) {
      ++mismatches;
      ADD_FAILURE() << "is_grapheme_extend(U+" << std::hex << static_cast<unsigned>(c) << ")";
    }
  }
}

// Includes both sides of several edges: 0x1F and the space, '~' and 0x7F, 0x2FF and 0x300. The
// surrogate 0xD800, the private-use 0xE000 and the unassigned 0x10FFFF each stand for a category
// that is not printable.
TEST(UnicodeTables, KnownCharacters) {
  EXPECT_TRUE(is_printable(U' '));
  EXPECT_TRUE(is_printable(U'~'));
  EXPECT_FALSE(is_printable(0x1F));
  EXPECT_FALSE(is_printable(0x7F));
  EXPECT_FALSE(is_printable(0xA0));
  EXPECT_FALSE(is_printable(0xAD));
  EXPECT_TRUE(is_printable(0xE9));
  EXPECT_FALSE(is_printable(0x2028));
  EXPECT_FALSE(is_printable(0xD800));
  EXPECT_FALSE(is_printable(0xE000));
  EXPECT_TRUE(is_printable(0x1F600));
  EXPECT_FALSE(is_printable(0x10FFFF));
  EXPECT_TRUE(is_grapheme_extend(0x300));
  EXPECT_FALSE(is_grapheme_extend(0x2FF));
  EXPECT_TRUE(is_grapheme_extend(0x200C));
  EXPECT_FALSE(is_grapheme_extend(U'a'));
  // Code points beyond the Unicode range have neither property.
  EXPECT_FALSE(is_printable(0x110000));
  EXPECT_FALSE(is_grapheme_extend(0x110000));
}

}  // namespace
}  // namespace vespatil::json
