// The copy of a whole text (an output moved off the stack, a result's second
// slot) by the chosen kernel's own loop, 64 bytes a step with the tail as one
// overlapping step: the C library copies blocks of a few KiB with string
// instructions that start slowly on some CPUs.
#pragma once

#include <cstddef>

#include "json/structural.h"

namespace vespatil::json {

inline void copy_bytes(char* to, const char* from, std::size_t size) noexcept {
  structural::chosen_kernel().copy(to, from, size);
}

}  // namespace vespatil::json
