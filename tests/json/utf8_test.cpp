#include "json/utf8.h"
#include "tests/json/utf8_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vespatil::json {
namespace {

using testing::append_utf8;

// An independent statement of the rules: a beginning of a sequence is valid
// when some completion of it encodes a code point in the range of its length
// that is not a surrogate.
bool prefix_can_complete(int length, std::uint32_t bits, int bytes_seen) {
  static constexpr std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr std::uint32_t highest[] = {0, 0, 0x7FF, 0xFFFF, 0x10FFFF};
  int missing_bits = 6 * (length - bytes_seen);
  std::uint32_t reach_low = bits << missing_bits;
  std::uint32_t reach_high = reach_low | ((1u << missing_bits) - 1);
  std::uint32_t low = std::max(reach_low, lowest[length]);
  std::uint32_t high = std::min(reach_high, highest[length]);
  if (low > high) return false;
  return !(low >= 0xD800 && high <= 0xDFFF);
}

struct ReferenceFault {
  bool found = false;
  bool incomplete = false;
  int prefix = 0;
  std::size_t index = 0;
};

ReferenceFault reference_fault(std::string_view text) {
  auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  auto invalid = [&](int n) { return ReferenceFault{true, false, n, i}; };
  while (i < text.size()) {
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int length;
    std::uint32_t bits;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      bits = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      bits = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      bits = lead & 0x07;
    } else {
      return invalid(1);
    }
    if (!prefix_can_complete(length, bits, 1)) return invalid(1);
    for (int k = 2; k <= length; ++k) {
      if (i + k - 1 >= text.size()) return ReferenceFault{true, true, 0, i};
      unsigned char next = bytes[i + k - 1];
      if ((next & 0xC0) != 0x80) return invalid(k - 1);
      bits = (bits << 6) | (next & 0x3F);
      if (!prefix_can_complete(length, bits, k)) return invalid(k - 1);
    }
    i += length;
  }
  return {};
}

// The reference text for the first fault, or "" for well-formed bytes.
std::string reference_error_text(std::string_view text) {
  ReferenceFault fault = reference_fault(text);
  if (!fault.found) return "";
  if (fault.incomplete)
    return std::string("incomplete utf-8 byte sequence from index ") + std::to_string(fault.index);
  return std::string("invalid utf-8 sequence of ") + std::to_string(fault.prefix) +
         " bytes from index " + std::to_string(fault.index);
}

// Plain comparisons: these run millions of times.
bool matches_reference(std::string_view bytes) {
  std::string expected = reference_error_text(bytes);
  if (is_valid_utf8(bytes) != expected.empty()) return false;
  return expected.empty() || utf8_error_text(bytes) == expected;
}

void expect_matches_reference(std::string_view bytes) {
  if (!matches_reference(bytes)) {
    ADD_FAILURE() << ::testing::PrintToString(std::string(bytes)) << " gives "
                  << utf8_error_text(bytes) << ", expected " << reference_error_text(bytes);
  }
}

struct Case {
  std::string_view bytes;
  std::string_view error;  // empty for well-formed bytes
};

TEST(Utf8, BoundariesOfEverySequenceKind) {
  const Case cases[] = {
      {"", ""},
      {"\x7f", ""},
      {"\xc2\x80", ""},
      {"\xdf\xbf", ""},
      {"\xe0\xa0\x80", ""},
      {"\xe1\x80\x80", ""},
      {"\xec\xbf\xbf", ""},
      {"\xed\x9f\xbf", ""},  // U+D7FF, just below the surrogates
      {"\xee\x80\x80", ""},  // U+E000, just above them
      {"\xef\xbf\xbf", ""},
      {"\xf0\x90\x80\x80", ""},
      {"\xf3\xbf\xbf\xbf", ""},
      {"\xf4\x8f\xbf\xbf", ""},  // U+10FFFF
      {std::string_view("\0", 1), ""},
      // The examples the texts are known by.
      {"\xc3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"abcde\xe2", "incomplete utf-8 byte sequence from index 5"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf0\x9f\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
      // Bytes that never begin a sequence.
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc1\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      // Second bytes outside the lead's range.
      {"\xe0\x9f\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xbf\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf0\x8f\xbf\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc2\x41", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc2\xc0", "invalid utf-8 sequence of 1 bytes from index 0"},
      // Bad third and fourth bytes.
      {"\xe1\x80\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xe0\xa0\xc0", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf1\x80\x41\x80", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf1\x80\x80\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x8f\xbf\xc0", "invalid utf-8 sequence of 3 bytes from index 0"},
      // The text ends inside a valid beginning.
      {"\xc2", "incomplete utf-8 byte sequence from index 0"},
      {"\xe0\xa0", "incomplete utf-8 byte sequence from index 0"},
      {"\xf0\x90\x80", "incomplete utf-8 byte sequence from index 0"},
      {"\xf4\x8f", "incomplete utf-8 byte sequence from index 0"},
      // ... but a beginning that is already wrong is invalid, not incomplete.
      {"\xe0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf4\x90", "invalid utf-8 sequence of 1 bytes from index 0"},
      // The index is that of the faulty sequence's first byte.
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80",
       "invalid utf-8 sequence of 1 bytes from index 10"},
      {"\xc3\xa9\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xc3\xa9\xe2\x82\xac\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.error.empty())
        << ::testing::PrintToString(std::string(c.bytes));
    if (!c.error.empty()) {
      EXPECT_EQ(utf8_error_text(c.bytes), c.error);
    }
  }
}

// Faults before, inside and after long ASCII runs, at every offset around the
// block boundaries of the ASCII scan.
TEST(Utf8, FaultsAtEveryOffsetOfLongAsciiRuns) {
  struct Fault {
    std::string_view bytes;
    int prefix;  // the n of the text when ASCII follows
    bool incomplete_at_end;
  };
  const Fault faults[] = {
      {"\x80", 1, false},     {"\xff", 1, false},         {"\xc0\xaf", 1, false},
      {"\xe0\x80", 1, false}, {"\xed\xa0\x80", 1, false}, {"\xf4\x90\x80\x80", 1, false},
      {"\xc2", 1, true},      {"\xe2\x82", 2, true},      {"\xf0\x9f\x98", 3, true},
      {"\xe2", 1, true},      {"\xf0\x9f", 2, true},
  };
  for (const Fault& fault : faults) {
    for (std::size_t before = 0; before <= 140; ++before) {
      for (std::size_t after : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 65u, 200u}) {
        std::string text(before, 'a');
        text += fault.bytes;
        text += std::string(after, 'b');
        std::string expected;
        if (after == 0 && fault.incomplete_at_end) {
          expected =
              std::string("incomplete utf-8 byte sequence from index ") + std::to_string(before);
        } else {
          expected = std::string("invalid utf-8 sequence of ") + std::to_string(fault.prefix) +
                     " bytes from index " + std::to_string(before);
        }
        ASSERT_FALSE(is_valid_utf8(text)) << before << " " << after;
        ASSERT_EQ(utf8_error_text(text), expected) << before << " " << after;
      }
    }
  }
}

TEST(Utf8, ValidCharactersAtEveryOffsetOfLongAsciiRuns) {
  for (std::string_view character : {"\xc2\x80", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\x7f"}) {
    for (std::size_t before = 0; before <= 140; ++before) {
      for (std::size_t after : {0u, 1u, 15u, 16u, 64u, 100u}) {
        std::string text = std::string(before, ' ') + std::string(character) +
                           std::string(after, '~') + std::string(character);
        ASSERT_TRUE(is_valid_utf8(text)) << before << " " << after;
      }
    }
  }
}

TEST(Utf8, AgreesWithTheReferenceOnEveryShortSequence) {
  std::string text;
  for (int a = 0; a < 256; ++a) {
    text.assign(1, static_cast<char>(a));
    expect_matches_reference(text);
    for (int b = 0; b < 256; ++b) {
      text.assign({static_cast<char>(a), static_cast<char>(b)});
      expect_matches_reference(text);
    }
  }
  std::size_t valid = 0;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        const char bytes[3] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        std::string_view view(bytes, 3);
        bool is_valid = is_valid_utf8(view);
        valid += is_valid;
        // Texts for those that begin a multi-byte sequence, the check for all.
        bool agrees = a >= 0xE0 && a <= 0xF4 ? matches_reference(view)
                                             : is_valid == !reference_fault(view).found;
        if (!agrees) {
          ADD_FAILURE() << a << " " << b << " " << c;
          return;
        }
      }
    }
  }
  // 128^3 ASCII triples, 2 * 128 * 1920 with one two-byte character, and
  // the 61440 three-byte characters that are not surrogates.
  EXPECT_EQ(valid, 128u * 128 * 128 + 2 * 128 * 1920 + 61440);
}

// The check reads 16-byte blocks and judges each byte with the three before
// it: every two- and three-byte sequence, and a sample of four-byte ones,
// placed so that it straddles a block boundary, in ASCII and after another
// character.
TEST(Utf8, AgreesWithTheReferenceAcrossBlockBoundaries) {
  std::mt19937 random(17);
  for (std::string prefix : {std::string(15, 'a'), std::string(13, 'a') + "\xc3\xa9"}) {
    for (std::size_t shift = 0; shift < 4; ++shift) {
      std::string lead = prefix.substr(shift);
      for (int a = 0x80; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
          std::string text = lead + static_cast<char>(a) + static_cast<char>(b) + "zz";
          if (is_valid_utf8(text) == reference_fault(text).found) {
            ADD_FAILURE() << shift << " " << a << " " << b;
            return;
          }
          for (int k = 0; k < 4; ++k) {
            std::string longer =
                lead + static_cast<char>(a) + static_cast<char>(b) +
                static_cast<char>(0x80 + random() % 0x40) +
                static_cast<char>(random() % 3 == 0 ? random() % 256 : 0x80 + random() % 0x40) +
                std::string(20, 'q');
            if (is_valid_utf8(longer) == reference_fault(longer).found) {
              ADD_FAILURE() << shift << " " << a << " " << b << " " << k;
              return;
            }
          }
        }
      }
    }
  }
}

TEST(Utf8, AgreesWithTheReferenceOnFourByteSequences) {
  std::mt19937 random(2024);
  std::string text(4, '\0');
  for (int i = 0; i < 2000000; ++i) {
    std::uint32_t word = random();
    // Mostly plausible lead and continuation bytes, so the cases are not all
    // rejected at the first byte.
    if (i % 2 == 0) word = (word & 0x3F3F3F07) | 0x808080F0;
    for (int k = 0; k < 4; ++k) text[k] = static_cast<char>(word >> (8 * k));
    expect_matches_reference(text);
  }
}

std::string random_character(std::mt19937& random) {
  static constexpr std::uint32_t ends[] = {0x80, 0x800, 0x10000, 0x110000};
  std::uint32_t code_point;
  do {
    code_point = random() % ends[random() % 4];
  } while (code_point >= 0xD800 && code_point <= 0xDFFF);
  std::string out;
  append_utf8(out, code_point);
  return out;
}

TEST(Utf8, AgreesWithTheReferenceOnLongMixedTexts) {
  std::mt19937 random(99);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    std::size_t characters = random() % 300;
    bool mostly_ascii = round % 2 == 0;
    for (std::size_t i = 0; i < characters; ++i) {
      if (mostly_ascii && random() % 8 != 0) {
        text.append(1 + random() % 40, static_cast<char>('a' + random() % 26));
      } else {
        text += random_character(random);
      }
    }
    expect_matches_reference(text);
    if (text.empty()) continue;
    // Damage it: a random byte replaced, or the text cut short.
    std::string damaged = text;
    if (round % 3 == 0) {
      damaged.resize(random() % damaged.size());
    } else {
      damaged[random() % damaged.size()] = static_cast<char>(random());
    }
    expect_matches_reference(damaged);
  }
}

TEST(Utf8, ErrorTextOfWellFormedBytesIsEmpty) {
  EXPECT_EQ(utf8_error_text("plain \xc3\xa9"), "");
}

}  // namespace
}  // namespace vespatil::json
