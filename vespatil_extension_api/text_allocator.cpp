/*
 * Backs the text allocator with the C heap, which tracks block sizes itself, so the size hints go
 * unused.
 */
#include "vespatil_extension_api/text_allocator.h"

#include <cstdlib>

namespace vespatil {

void* text_allocate(std::size_t size) noexcept {
  return std::malloc(size);
}

void* text_resize(void* data, std::size_t /*old_size*/, std::size_t new_size) noexcept {
  return std::realloc(data, new_size);
}

void text_release(void* data, std::size_t /*size*/) noexcept {
  std::free(data);
}

}  // namespace vespatil
