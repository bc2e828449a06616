// Room in the arena for the short-lived allocations of one list element.
#pragma once

#include <cstddef>

#include "json/arena.h"

namespace vespatil::filelist {

// Typical elements need well under this for their item and written object;
// small enough to fit in the arena's inline block, so a small value still
// never touches the heap.
inline constexpr std::size_t element_scratch_bytes = 2048;

// Makes sure the arena's current block has `bytes` free. The entries rewind
// the arena after every element; when the parsed value filled the current
// block exactly (a large array is the last thing the reader allocates), each
// element would otherwise fetch a fresh heap block and give it back.
inline void reserve_element_scratch(json::Arena& arena, std::size_t bytes = element_scratch_bytes) {
  auto* start = static_cast<char*>(arena.allocate(bytes, alignof(std::max_align_t)));
  arena.shrink_last_allocation(start);
}

}  // namespace vespatil::filelist
