#include "json/storage.h"

#include <cstdlib>

namespace vespatil::json {

void* heap_allocate(std::size_t size) noexcept {
  return std::malloc(size);
}

void* heap_resize(void* data, std::size_t /*old_size*/, std::size_t new_size) noexcept {
  return std::realloc(data, new_size);
}

void heap_release(void* data, std::size_t /*size*/) noexcept {
  std::free(data);
}

namespace {

constexpr Storage heap{heap_allocate, heap_resize, heap_release};

}  // namespace

const Storage& heap_storage() noexcept {
  return heap;
}

void throw_allocation_failure(std::size_t bytes) {
  throw AllocationFailure(bytes);
}

}  // namespace vespatil::json
