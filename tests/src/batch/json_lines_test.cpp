// The JSON Lines reader: where lines end, which are blank, an unfinished last
// line, and reading from a start for a number of lines.
#include "src/batch/json_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vespatil::filelist {
namespace {

struct ReadCase {
  std::string_view name;
  std::string_view buffer;
  bool final;
  std::vector<std::string_view> values;
  std::vector<std::size_t> lines_of_values;
  std::size_t lines;
  std::size_t end;
};

TEST(JsonLines, ReadsLinesAsTheLineRuleSays) {
  using namespace std::string_view_literals;
  const ReadCase cases[] = {
      {"empty", "", true, {}, {}, 0, 0},
      {"one line, no line feed", "[]", true, {"[]"}, {0}, 1, 2},
      {"an unfinished line is left", "[]", false, {}, {}, 0, 0},
      {"a final line feed ends the last line", "[]\n", false, {"[]"}, {0}, 1, 3},
      {"a carriage return is part of its line", "[]\r\n\r\n", true, {"[]\r"}, {0}, 2, 6},
      {"a carriage return alone ends no line", "a\rb\n", true, {"a\rb"}, {0}, 1, 4},
      {"blank lines hold no value", "\n \t\r\n[1]\n \n", true, {"[1]"}, {2}, 4, 11},
      {"form feed and no-break space are no whitespace",
       "\f\n\xc2\xa0\n\v",
       true,
       {"\f", "\xc2\xa0", "\v"},
       {0, 1, 2},
       3,
       6},
      {"a NUL ends no line", "a\0b\nc"sv, false, {"a\0b"sv}, {0}, 1, 4},
      {"line separators end no line", "\xe2\x80\xa8\x85\n", true, {"\xe2\x80\xa8\x85"}, {0}, 1, 5},
      {"not final: only whole lines", "x\n\ny", false, {"x"}, {0}, 2, 3},
      {"final: the rest is a line", "x\n\ny", true, {"x", "y"}, {0, 2}, 3, 4},
  };
  for (const ReadCase& c : cases) {
    LineValues read = read_lines(c.buffer, 0, SIZE_MAX, c.final);
    EXPECT_EQ(read.values, c.values) << c.name;
    EXPECT_EQ(read.line_of_value, c.lines_of_values) << c.name;
    EXPECT_EQ(read.lines, c.lines) << c.name;
    EXPECT_EQ(read.end, c.end) << c.name;
  }
}

TEST(JsonLines, BlankIsJsonWhitespaceOnly) {
  for (std::string_view blank : {"", " ", "\t", "\r", " \t\r \r"}) {
    EXPECT_TRUE(is_blank_line(blank)) << blank;
  }
  const std::string_view values[] = {"\v", "\f", "\xc2\xa0", " 0 ", std::string_view("\0", 1), "x"};
  for (std::string_view value : values) {
    EXPECT_FALSE(is_blank_line(value)) << value;
  }
}

TEST(JsonLines, LineAtGivesWhereTheNextLineStarts) {
  EXPECT_FALSE(line_at("abc", 3, true));
  EXPECT_FALSE(line_at("abc", 7, true));
  auto line = line_at("ab\ncd", 1, false);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->begin, 1u);
  EXPECT_EQ(line->end, 2u);
  EXPECT_EQ(line->next, 3u);
  EXPECT_FALSE(line_at("ab\ncd", 3, false));
  line = line_at("ab\ncd", 3, true);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->end, 5u);
  EXPECT_EQ(line->next, 5u);
}

// Reading a few lines, or a few bytes' worth of lines, at a time from where
// the last read stopped gives the lines of one read, in order; a read of no
// lines moves nothing.
TEST(JsonLines, ReadingInPiecesGivesTheLinesOfOneRead) {
  const std::string buffer = "[1]\n\n[2]\r\n \n[3]\n[4]";
  LineValues whole = read_lines(buffer, 0, SIZE_MAX, true);
  struct Piece {
    std::size_t lines;
    std::size_t bytes;
  };
  for (Piece piece : {Piece{1, SIZE_MAX}, Piece{2, SIZE_MAX}, Piece{3, SIZE_MAX},
                      Piece{SIZE_MAX, 1}, Piece{SIZE_MAX, 5}, Piece{2, 6}}) {
    std::vector<std::string_view> values;
    std::vector<std::size_t> lines;
    std::size_t start = 0, count = 0;
    for (;;) {
      LineValues read = read_lines(buffer, start, piece.lines, true, piece.bytes);
      EXPECT_LE(read.lines, piece.lines);
      // Bytes stop the read after the line that reaches them, not before.
      if (read.lines > 1) {
        std::size_t before_last = buffer.rfind('\n', read.end - 2);
        EXPECT_LT(before_last + 1 - start, piece.bytes);
      }
      if (read.lines == 0) {
        EXPECT_EQ(read.end, start);
        break;
      }
      values.insert(values.end(), read.values.begin(), read.values.end());
      for (std::size_t line : read.line_of_value) lines.push_back(count + line);
      count += read.lines;
      start = read.end;
    }
    EXPECT_EQ(values, whole.values) << piece.lines << " " << piece.bytes;
    EXPECT_EQ(lines, whole.line_of_value) << piece.lines << " " << piece.bytes;
    EXPECT_EQ(count, whole.lines) << piece.lines << " " << piece.bytes;
    EXPECT_EQ(start, buffer.size()) << piece.lines << " " << piece.bytes;
  }
  LineValues none = read_lines(buffer, 4, 0, true);
  EXPECT_EQ(none.lines, 0u);
  EXPECT_EQ(none.end, 4u);
}

// Pieces cut one after another (of any size) and read apart give the lines
// of one read, numbered on from the pieces before; and keeping the first
// lines of a piece gives what a read of that many lines gives.
TEST(JsonLines, PiecesReadApartGiveTheLinesOfOneRead) {
  const std::string buffer = "[1]\n\n[2]\r\n \n[3]\n\n\n[4]\n[5]";
  for (bool final : {true, false}) {
    for (std::size_t start : {std::size_t{0}, std::size_t{4}}) {
      LineValues whole = read_lines(buffer, start, SIZE_MAX, final);
      for (std::size_t bytes : {1, 2, 3, 5, 9, 100}) {
        std::vector<std::string_view> values;
        std::vector<std::size_t> lines;
        std::size_t begin = start, count = 0, end = start;
        while (begin < buffer.size()) {
          std::size_t cut = piece_end(buffer, begin, bytes, final);
          ASSERT_GT(cut, begin);
          LineValues read = read_piece(buffer, begin, cut, SIZE_MAX, final);
          values.insert(values.end(), read.values.begin(), read.values.end());
          for (std::size_t line : read.line_of_value) lines.push_back(count + line);
          count += read.lines;
          if (read.lines > 0) end = read.end;
          begin = cut;
        }
        EXPECT_EQ(values, whole.values) << bytes << final;
        EXPECT_EQ(lines, whole.line_of_value) << bytes << final;
        EXPECT_EQ(count, whole.lines) << bytes << final;
        EXPECT_EQ(end, whole.end) << bytes << final;
      }
      for (std::size_t keep = 0; keep < whole.lines; ++keep) {
        LineValues kept = whole;
        keep_lines(kept, buffer, start, keep, final);
        LineValues expected = read_lines(buffer, start, keep, final);
        EXPECT_EQ(kept.values, expected.values) << keep;
        EXPECT_EQ(kept.line_of_value, expected.line_of_value) << keep;
        EXPECT_EQ(kept.lines, keep);
        EXPECT_EQ(kept.end, expected.end) << keep;
      }
    }
  }
}

}  // namespace
}  // namespace vespatil::filelist
