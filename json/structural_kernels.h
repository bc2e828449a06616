// The kernels of the structural pass, for the choice among them
// (structural_choice.cpp) and the UTF-8 check. Each kernel lives in a file of
// its own, and code for an instruction set outside the baseline only in
// functions compiled for it, so that one build runs on any x86-64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "json/cpu_features.h"
#include "json/structural.h"

namespace vespatil::json::structural {

extern const Kernel scalar_kernel;
#if defined(__x86_64__) || defined(__i386__)
#define VESPATIL_X86_KERNELS 1
extern const Kernel sse_kernel;   // SSE4.2 with SSSE3
extern const Kernel avx2_kernel;  // AVX2
#endif
#if defined(__aarch64__)
#define VESPATIL_NEON_KERNEL 1
extern const Kernel neon_kernel;  // NEON, which every aarch64 CPU runs
#endif

// The kernels a CPU with these features runs, the scalar reference first and
// the widest last (runnable_kernels() is this for the CPU at hand).
struct KernelList {
  std::array<const Kernel*, 3> kernels{};
  std::size_t count = 0;

  void add(const Kernel& kernel) noexcept { kernels[count++] = &kernel; }
  std::span<const Kernel* const> view() const noexcept { return {kernels.data(), count}; }
};
KernelList runnable_kernels_for(const CpuFeatures& cpu) noexcept;

// The UTF-8 check sequence by sequence: the scalar kernel's, and the one
// for texts shorter than a vector.
bool is_valid_utf8_by_sequence(const char* text, std::size_t size) noexcept;

// The vector kernels' copy of fewer than 16 bytes: two words that overlap
// when the size is not theirs, so that no size takes a loop.
inline void copy_under_16(char* to, const char* from, std::size_t size) noexcept {
  if (size >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else if (size > 0) {
    // One to three bytes: the first, the middle and the last cover them.
    char first = from[0], middle = from[size / 2], last = from[size - 1];
    to[0] = first;
    to[size / 2] = middle;
    to[size - 1] = last;
  }
}

// The copy of the kernels whose vectors hold 16 bytes, `Lanes` giving the
// vector's unaligned load and store. Every size past 16 bytes ends with a
// step that ends where the text does, over bytes the step before may have
// copied already; a step of 64 bytes loads all four vectors before it
// stores any.
template <class Lanes>
inline void copy_by_16_byte_vectors(char* to, const char* from, std::size_t size) noexcept {
  if (size < 16) {
    copy_under_16(to, from, size);
  } else if (size <= 32) {
    auto head = Lanes::load(from), tail = Lanes::load(from + size - 16);
    Lanes::store(to, head);
    Lanes::store(to + size - 16, tail);
  } else if (size <= 64) {
    auto a = Lanes::load(from), b = Lanes::load(from + 16);
    auto c = Lanes::load(from + size - 32), d = Lanes::load(from + size - 16);
    Lanes::store(to, a);
    Lanes::store(to + 16, b);
    Lanes::store(to + size - 32, c);
    Lanes::store(to + size - 16, d);
  } else {
    auto copy_64 = [](char* step_to, const char* step_from) {
      auto a = Lanes::load(step_from), b = Lanes::load(step_from + 16);
      auto c = Lanes::load(step_from + 32), d = Lanes::load(step_from + 48);
      Lanes::store(step_to, a);
      Lanes::store(step_to + 16, b);
      Lanes::store(step_to + 32, c);
      Lanes::store(step_to + 48, d);
    };
    std::size_t steps = (size - 1) / 64;
    for (std::size_t i = 0; i < steps; ++i) copy_64(to + i * 64, from + i * 64);
    copy_64(to + size - 64, from + size - 64);
  }
}

}  // namespace vespatil::json::structural
