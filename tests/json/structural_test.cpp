// The structural pass: every kernel this CPU runs against masks worked out
// byte by byte, on the conformance suite and on random texts (every byte
// value, runs of backslashes across block boundaries, UTF-8 sequences cut
// anywhere), in windows of every size, and on texts of every length at every
// place in a block's alignment; and every kernel's copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "json/structural.h"
#include "json/structural_kernels.h"
#include "tests/json/suite_texts.h"

namespace vespatil::json::structural {
namespace {

using testing::suite_texts;

// The masks of every block of a text, as the scanner reads it: its whole
// blocks, then its last bytes as a block padded with spaces.
struct TextMasks {
  std::vector<std::uint64_t> string_stop, non_blank;
  bool utf8_error = false;

  bool operator==(const TextMasks&) const = default;
};

std::string padded_copy(std::string_view text) {
  std::string padded(text);
  padded.append(block_size - text.size() % block_size, ' ');
  return padded;
}

// A copy of a text that starts `offset` bytes past a 64-byte boundary and
// ends where its allocation ends, so that the sanitizer build sees any read
// past it.
class PlacedText {
 public:
  PlacedText(std::string_view text, std::size_t offset)
      : storage_(static_cast<char*>(::operator new(offset + text.size(), alignment))),
        data_(storage_ + offset),
        size_(text.size()) {
    if (!text.empty()) std::memcpy(data_, text.data(), text.size());
  }
  PlacedText(const PlacedText&) = delete;
  PlacedText& operator=(const PlacedText&) = delete;
  ~PlacedText() { ::operator delete(storage_, alignment); }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::align_val_t alignment{block_size};
  char* storage_;
  char* data_;
  std::size_t size_;
};

// Each window holds at most `window` blocks; the kernel writes the first
// `split` of them in one call and the rest in another, after them. The
// padded text starts `offset` bytes past a 64-byte boundary.
TextMasks kernel_masks(const Kernel& kernel, std::string_view text,
                       std::size_t window = StopWindow::capacity, std::size_t split = 0,
                       std::size_t offset = 0) {
  PlacedText padded(padded_copy(text), offset);
  std::size_t blocks = padded.size() / block_size;
  TextMasks out;
  Carry carry;
  for (std::size_t first = 0; first < blocks; first += window) {
    std::size_t count = std::min(window, blocks - first);
    std::size_t head = std::min(split, count);
    StopWindow masks{};
    const char* at = padded.data() + first * block_size;
    if (head > 0) kernel.scan_stops(at, head, masks, 0, carry);
    if (count > head) kernel.scan_stops(at + head * block_size, count - head, masks, head, carry);
    out.string_stop.insert(out.string_stop.end(), masks.string_stop, masks.string_stop + count);
    out.non_blank.insert(out.non_blank.end(), masks.non_blank, masks.non_blank + count);
  }
  out.utf8_error = carry.utf8_error;
  return out;
}

// The same masks from their definitions, one byte after another.
TextMasks oracle_masks(std::string_view text) {
  std::string padded = padded_copy(text);
  TextMasks out;
  for (std::size_t i = 0; i < padded.size(); ++i) {
    if (i % block_size == 0) {
      out.string_stop.push_back(0);
      out.non_blank.push_back(0);
    }
    auto byte = static_cast<unsigned char>(padded[i]);
    std::uint64_t bit = std::uint64_t{1} << (i % block_size);
    if (byte == '"' || byte == '\\' || byte < 0x20) out.string_stop.back() |= bit;
    if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') out.non_blank.back() |= bit;
  }
  out.utf8_error = !is_valid_utf8_by_sequence(text.data(), text.size());
  return out;
}

// Texts made of the pieces the masks are about: quotes, runs of backslashes
// of every length ending anywhere near block boundaries, structural
// characters, blanks, controls, any byte, and UTF-8 sequences whole, cut
// short or broken.
std::vector<std::string> random_texts() {
  std::mt19937 random(20261216);
  auto below = [&](unsigned limit) { return static_cast<unsigned>(random() % limit); };
  const std::vector<std::string> sequences = {
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\x8E", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF",
      "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x9F\xBF", "\xF8\x88\x80\x80\x80",
      "\xC3",     "\xE2\x82",     "\xF0\x9F\x93",     "\x80",         "\xBF\xBF",
  };
  std::vector<std::string> texts;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    std::size_t length = below(400);
    while (text.size() < length) {
      switch (below(10)) {
        case 0:
          text += '"';
          break;
        case 1:
          text.append(below(70) + 1, '\\');
          break;
        case 2:
          text += "{}[],:"[below(6)];
          break;
        case 3:
          text += " \t\n\r"[below(4)];
          break;
        case 4:
          text += static_cast<char>(below(256));
          break;
        case 5:
          text += sequences[below(static_cast<unsigned>(sequences.size()))];
          break;
        case 6:
          // A run of backslashes that ends right at, before or after a block boundary.
          if (text.size() % block_size > 40) {
            std::size_t to_boundary = block_size - text.size() % block_size;
            text.append(to_boundary + below(5) - 2 + 1, '\\');
            text += '"';
          }
          break;
        default:
          text.append(below(12), static_cast<char>('a' + below(26)));
          break;
      }
    }
    texts.push_back(std::move(text));
  }
  // Every byte value at every position of a block boundary.
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (std::size_t at :
         {std::size_t{0}, std::size_t{62}, std::size_t{63}, std::size_t{64}, std::size_t{127}}) {
      std::string text(at, 'x');
      text += static_cast<char>(byte);
      text += "\"a\"";
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

std::string described(std::string_view text) {
  std::string out;
  for (unsigned char byte : text.substr(0, 200)) {
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

const Kernel& scalar() {
  return *runnable_kernels().front();
}

TEST(StructuralPass, EveryKernelGivesTheMasksByTheirDefinitions) {
  ASSERT_STREQ(scalar().name, "scalar");
  std::vector<std::string> texts = suite_texts();
  ASSERT_GT(texts.size(), 300u) << "the conformance suite is missing";
  std::vector<std::string> more = random_texts();
  texts.insert(texts.end(), more.begin(), more.end());
  for (const Kernel* kernel : runnable_kernels()) {
    for (const std::string& text : texts) {
      ASSERT_EQ(kernel_masks(*kernel, text), oracle_masks(text))
          << kernel->name << ": " << described(text);
    }
  }
}

TEST(StructuralPass, WindowsOfAnySizeGiveTheSameMasks) {
  std::vector<std::string> texts = random_texts();
  for (const Kernel* kernel : runnable_kernels()) {
    for (std::size_t window = 1; window <= StopWindow::capacity; ++window) {
      for (std::size_t split = 0; split < window; split += 3) {
        for (std::size_t i = (window + split) % 7; i < texts.size(); i += 7) {
          ASSERT_EQ(kernel_masks(*kernel, texts[i], window, split), oracle_masks(texts[i]))
              << kernel->name << ", windows of " << window << " written from block " << split
              << ": " << described(texts[i]);
        }
      }
    }
  }
}

TEST(StructuralPass, EveryKernelChecksUtf8AsTheSequenceCheckDoes) {
  std::vector<std::string> texts = suite_texts();
  std::vector<std::string> more = random_texts();
  texts.insert(texts.end(), more.begin(), more.end());
  // Sequences cut off by the end of the text at every place in a block.
  for (std::size_t at = 0; at < 2 * block_size; ++at) {
    for (std::string_view cut : {"\xC3", "\xE2\x82", "\xF0\x9F\x93", "\xF0\x9F"}) {
      texts.push_back(std::string(at, 'a') + std::string(cut));
      texts.push_back(std::string(at, 'a') + "\xF0\x9F\x93\x8E" + std::string(cut));
    }
  }
  for (const Kernel* kernel : runnable_kernels()) {
    for (const std::string& text : texts) {
      bool valid = scalar().is_valid_utf8(text.data(), text.size());
      ASSERT_EQ(kernel->is_valid_utf8(text.data(), text.size()), valid)
          << kernel->name << ": " << described(text);
      ASSERT_EQ(kernel_masks(*kernel, text).utf8_error, !valid)
          << kernel->name << " (scan): " << described(text);
    }
  }
}

// Well-formed UTF-8 with sequences of every length among quotes, backslashes
// and blanks, so that a piece of it cut anywhere starts or ends inside a
// sequence as often as not.
std::string well_formed_stream() {
  std::mt19937 random(20261231);
  const std::vector<std::string> pieces = {
      "a",
      "\"",
      "\\",
      " ",
      "\n",
      "\xC3\xA9",
      "\xDF\xBF",
      "\xE2\x82\xAC",
      "\xED\x9F\xBF",
      "\xEE\x80\x80",
      "\xF0\x9F\x93\x8E",
      "\xF4\x8F\xBF\xBF",
  };
  std::string stream;
  while (stream.size() < (1u << 16)) stream += pieces[random() % pieces.size()];
  return stream;
}

// Pieces of every length up to three blocks and a byte, each at every offset
// from a 64-byte boundary, cut at random places from the random texts (mostly
// broken UTF-8) and from well-formed UTF-8: the masks by their definitions
// and the verdict of the sequence check, in a scan and alone.
TEST(StructuralPass, TextsOfEveryLengthAtEveryAlignmentGiveTheMasksAndVerdict) {
  const std::string broken = [] {
    std::string joined;
    for (const std::string& text : random_texts()) joined += text;
    return joined;
  }();
  const std::string well_formed = well_formed_stream();
  std::mt19937 random(20261230);
  std::size_t verdicts[2] = {0, 0};
  for (const Kernel* kernel : runnable_kernels()) {
    for (const std::string* stream : {&broken, &well_formed}) {
      for (std::size_t size = 0; size <= 3 * block_size + 1; ++size) {
        for (std::size_t offset = 0; offset < block_size; ++offset) {
          std::string_view text =
              std::string_view(*stream).substr(random() % (stream->size() - size), size);
          PlacedText placed(text, offset);
          bool valid = scalar().is_valid_utf8(text.data(), text.size());
          ++verdicts[valid];
          ASSERT_EQ(kernel->is_valid_utf8(placed.data(), placed.size()), valid)
              << kernel->name << ", " << size << " bytes at offset " << offset << ": "
              << described(text);
          ASSERT_EQ(kernel_masks(*kernel, text, StopWindow::capacity, 0, offset),
                    oracle_masks(text))
              << kernel->name << ", " << size << " bytes at offset " << offset << ": "
              << described(text);
        }
      }
    }
  }
  // Both verdicts are met often.
  EXPECT_GT(std::min(verdicts[0], verdicts[1]), runnable_kernels().size() * 4000);
}

// Every length up to 300 bytes and some longer ones (a step of 64 and a
// byte either side, a few KiB, past a page), from and to several offsets
// off a 64-byte boundary: the copy holds the source's bytes, and the bytes
// either side of it are as they were.
TEST(KernelCopy, EveryKernelCopiesExactlyTheBytesAtEveryLengthAndOffset) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 300; ++size) sizes.push_back(size);
  for (std::size_t size : {511, 512, 513, 4095, 4096, 4097, 65536 + 63}) sizes.push_back(size);
  constexpr std::size_t offsets[] = {0, 1, 7, 15, 16, 31, 33, 63};
  constexpr std::size_t margin = 80;
  std::mt19937 random(20261231);
  std::vector<char> source(sizes.back() + 2 * margin + 2 * 64);
  for (char& byte : source) byte = static_cast<char>(random());
  std::vector<char> target(sizes.back() + 2 * margin + 64), expected(target.size());
  for (const Kernel* kernel : runnable_kernels()) {
    for (std::size_t size : sizes) {
      const auto compared = static_cast<std::ptrdiff_t>(size + 2 * margin);
      for (std::size_t from : offsets) {
        for (std::size_t to : offsets) {
          // Byte `margin + to + k` of the target gets byte `64 + margin +
          // from + k` of the source; the fill differs from the byte that
          // lands on it, so a byte not copied shows.
          for (std::size_t j = 0; j < size + 2 * margin; ++j) {
            target[j] = static_cast<char>(~source[j + 64 + from - to]);
          }
          std::copy_n(target.begin(), compared, expected.begin());
          std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(64 + margin + from), size,
                      expected.begin() + static_cast<std::ptrdiff_t>(margin + to));
          kernel->copy(target.data() + margin + to, source.data() + 64 + margin + from, size);
          ASSERT_TRUE(std::equal(target.begin(), target.begin() + compared, expected.begin()))
              << kernel->name << ": " << size << " bytes from offset " << from << " to offset "
              << to;
        }
      }
    }
    kernel->copy(nullptr, nullptr, 0);  // no byte, and no pointer read
  }
}

TEST(KernelChoice, FollowsTheVariableWhereTheCpuRunsTheKernel) {
  std::span<const Kernel* const> kernels = runnable_kernels();
  for (const Kernel* kernel : kernels) EXPECT_EQ(&kernel_for(kernel->name), kernel);
  const Kernel* widest = kernels.back();
  EXPECT_EQ(&kernel_for(""), widest);
  EXPECT_EQ(&kernel_for("avx512"), widest);
  EXPECT_EQ(&kernel_for("no such kernel"), widest);
  // The suite runs once per kernel with the variable set: this process uses
  // the one it names.
  const char* requested = std::getenv("VESPATIL_SIMD");
  EXPECT_EQ(&chosen_kernel(), &kernel_for(requested == nullptr ? "" : requested));
  if (requested != nullptr && std::any_of(kernels.begin(), kernels.end(), [&](const Kernel* k) {
        return std::string_view(k->name) == requested;
      })) {
    EXPECT_STREQ(chosen_kernel().name, requested);
  }
}

#if defined(__aarch64__)
// NEON is baseline on aarch64: every CPU runs it, after the reference, and
// it is the default. Without it the suites' NEON run would be scalar again.
TEST(KernelChoice, EveryAarch64CpuRunsNeonAfterScalar) {
  std::vector<std::string_view> names;
  for (const Kernel* kernel : runnable_kernels()) names.push_back(kernel->name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"scalar", "neon"}));
  EXPECT_STREQ(kernel_for("").name, "neon");
}
#endif

}  // namespace
}  // namespace vespatil::json::structural
