#include "vespatil_extension_api/text_allocator.h"

#include <cstdlib>

namespace vespatil {

void* text_allocate(std::size_t size) noexcept {
  void* data = std::malloc(size);
  if (data == nullptr) abort_on_allocation_failure(size);
  return data;
}

void* text_resize(void* data, std::size_t /*old_size*/, std::size_t new_size) noexcept {
  void* resized = std::realloc(data, new_size);
  if (resized == nullptr) abort_on_allocation_failure(new_size);
  return resized;
}

void text_release(void* data, std::size_t /*size*/) noexcept { std::free(data); }

}  // namespace vespatil
