// A fixed set of member keys, each as the token a compact writer puts
// (KeyToken), found in text by a perfect hash of the first bytes after the
// key's opening quote and one 16-byte comparison with the one candidate: no
// key is read, no length looked up and no loop run over the set. Built at
// compile time from the keys, whose tokens must differ in the hashed bytes
// (up to eight, and not past the shortest token); the hash's multiplier is
// searched for then.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "json/scanner.h"

namespace vespatil::json {

template <std::size_t Count>
class KeyTokenSet {
 public:
  static constexpr unsigned slot_bits = 6;
  static_assert(Count < (std::size_t{1} << slot_bits) / 2, "room for a perfect hash");

  consteval explicit KeyTokenSet(const std::array<std::string_view, Count>& keys) {
    std::size_t shortest = KeyToken::capacity;
    for (std::size_t i = 0; i < Count; ++i) {
      tokens_[i] = KeyToken::of(keys[i]);
      if (tokens_[i].size == 0) throw "a key of the set does not fit in a token";
      if (tokens_[i].size < shortest) shortest = tokens_[i].size;
    }
    // The bytes after the opening quote that every token holds.
    std::size_t hashed = shortest - 1 < 8 ? shortest - 1 : 8;
    hashed_mask_ = hashed == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * hashed)) - 1;
    for (std::size_t i = 0; i < Count; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (hashed_of(tokens_[i].bytes + 1) == hashed_of(tokens_[j].bytes + 1)) {
          throw "two keys of the set begin with the same hashed bytes";
        }
      }
    }
    // Odd multipliers from a mixing sequence, until one separates the keys.
    for (std::uint64_t seed = 1;; ++seed) {
      std::uint64_t mixed = seed * 0x9E3779B97F4A7C15u;
      mixed = (mixed ^ (mixed >> 31)) * 0xBF58476D1CE4E5B9u;
      multiplier_ = (mixed ^ (mixed >> 29)) | 1;
      if (fill_slots()) return;
    }
  }

  // The index of the key whose token starts at `text`, which has at least
  // KeyToken::capacity readable bytes, or -1.
  int index_at(const char* text) const noexcept {
    int index = index_of_slot_[slot_of(hashed_of(text + 1))];
    if (index < 0) return -1;
    return tokens_[static_cast<std::size_t>(index)].holds(text) ? index : -1;
  }

  // The index of the key equal to `key` (exact, case-sensitive), a key read
  // in general, or -1: its token is made and looked up as in text.
  int index_of(std::string_view key) const noexcept {
    KeyToken wanted = KeyToken::of(key);
    if (wanted.size == 0) return -1;
    int index = index_at(wanted.bytes);
    // A key that holds `":` can start with another key's token.
    if (index < 0 || tokens_[static_cast<std::size_t>(index)].size != wanted.size) return -1;
    return index;
  }

  const KeyToken& token(std::size_t index) const noexcept { return tokens_[index]; }

 private:
  // The hashed bytes at `bytes`, the first in the lowest byte.
  constexpr std::uint64_t hashed_of(const char* bytes) const noexcept {
    std::uint64_t word = 0;
    if (std::is_constant_evaluated() || std::endian::native != std::endian::little) {
      for (int i = 7; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(bytes[i]);
    } else {
      std::memcpy(&word, bytes, sizeof word);  // one load at run time
    }
    return word & hashed_mask_;
  }
  constexpr unsigned slot_of(std::uint64_t hashed) const noexcept {
    return static_cast<unsigned>((hashed * multiplier_) >> (64 - slot_bits));
  }
  constexpr bool fill_slots() {
    for (std::int8_t& index : index_of_slot_) index = -1;
    for (std::size_t i = 0; i < Count; ++i) {
      std::int8_t& index = index_of_slot_[slot_of(hashed_of(tokens_[i].bytes + 1))];
      if (index >= 0) return false;
      index = static_cast<std::int8_t>(i);
    }
    return true;
  }

  std::array<KeyToken, Count> tokens_{};
  std::array<std::int8_t, std::size_t{1} << slot_bits> index_of_slot_{};
  std::uint64_t hashed_mask_ = 0;
  std::uint64_t multiplier_ = 0;
};

}  // namespace vespatil::json
