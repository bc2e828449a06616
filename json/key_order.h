// The order of object keys, and the one way to put keyed records in it.
//
// Keys are ordered by their UTF-8 bytes compared as unsigned bytes, a prefix
// first. Objects keep one member per key: where a key repeats, the last one
// given wins. Everything that orders keys, or sorts records by key, uses
// these functions.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vespatil::json {

// Negative, zero or positive as `a` comes before, equals or follows `b`.
// Keys are short, so eight bytes at a time read as big-endian words decide
// nearly every comparison in one step, without a call to memcmp.
inline int compare_keys(std::string_view a, std::string_view b) noexcept {
  auto* x = reinterpret_cast<const unsigned char*>(a.data());
  auto* y = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t common = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t left;
    std::uint64_t right;
    std::memcpy(&left, x + i, 8);
    std::memcpy(&right, y + i, 8);
    if (left != right) {
      if constexpr (std::endian::native == std::endian::little) {
        left = __builtin_bswap64(left);
        right = __builtin_bswap64(right);
      }
      return left < right ? -1 : 1;
    }
  }
  for (; i < common; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

inline bool key_less(std::string_view a, std::string_view b) noexcept {
  return compare_keys(a, b) < 0;
}

// Whether the keys of `items` (`key_of(item)` gives an item's key) strictly
// ascend, so that they are already in order and free of repeats.
template <class T, class KeyOf>
bool keys_strictly_ascending(const T* items, std::size_t count, KeyOf key_of) noexcept {
  for (std::size_t i = 1; i < count; ++i) {
    if (compare_keys(key_of(items[i - 1]), key_of(items[i])) >= 0) return false;
  }
  return true;
}

namespace key_order_detail {

// Runs shorter than this are sorted by insertion before merging.
inline constexpr std::size_t insertion_sort_run = 16;

template <class T, class KeyOf>
void insertion_sort(T* items, std::size_t count, KeyOf& key_of) noexcept {
  for (std::size_t i = 1; i < count; ++i) {
    T item = items[i];
    std::size_t j = i;
    // Strictly less: equal keys keep their order.
    for (; j > 0 && compare_keys(key_of(item), key_of(items[j - 1])) < 0; --j) {
      items[j] = items[j - 1];
    }
    items[j] = item;
  }
}

// Stable merge sort by key, with `scratch` (as many slots) for the merge passes.
template <class T, class KeyOf>
void stable_sort(T* items, std::size_t count, T* scratch, KeyOf& key_of) noexcept {
  for (std::size_t start = 0; start < count; start += insertion_sort_run) {
    insertion_sort(items + start, std::min(insertion_sort_run, count - start), key_of);
  }
  T* from = items;
  T* to = scratch;
  for (std::size_t width = insertion_sort_run; width < count; width *= 2) {
    for (std::size_t start = 0; start < count; start += 2 * width) {
      std::size_t middle = std::min(start + width, count);
      std::size_t stop = std::min(start + 2 * width, count);
      std::size_t left = start;
      std::size_t right = middle;
      std::size_t out = start;
      while (left < middle && right < stop) {
        // Taking the left one on equal keys keeps the sort stable.
        to[out++] = compare_keys(key_of(from[right]), key_of(from[left])) < 0 ? from[right++]
                                                                              : from[left++];
      }
      while (left < middle) to[out++] = from[left++];
      while (right < stop) to[out++] = from[right++];
    }
    std::swap(from, to);
  }
  if (from != items) std::memcpy(static_cast<void*>(items), from, count * sizeof(T));
}

}  // namespace key_order_detail

// Puts `items` (given in insertion order) in key order, keeping only the last
// of each repeated key, and returns how many are kept: the first ones of
// `items`. `scratch` has room for `count` items, which need not be
// initialised; it is not touched when the keys already strictly ascend, which
// costs one pass and no copy. Items are copied bytewise, so they must be
// trivially copyable; `key_of(item)` gives an item's key as a string_view.
template <class T, class KeyOf>
std::size_t sort_keep_last(T* items, std::size_t count, T* scratch, KeyOf key_of) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  if (keys_strictly_ascending(items, count, key_of)) return count;
  // The sort is stable, so of each run of equal keys the last is the one
  // given last.
  key_order_detail::stable_sort(items, count, scratch, key_of);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    bool superseded = i + 1 < count && key_of(items[i + 1]) == key_of(items[i]);
    if (!superseded) items[kept++] = items[i];
  }
  return kept;
}

}  // namespace vespatil::json
