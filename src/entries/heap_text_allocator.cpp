// The text allocator of the modules and of the programs that call the entries
// as a host does: the JSON library's C heap, so that one wrapper of malloc
// serves the JSON pieces and the result records alike. Tests link a counting
// allocator in its place.
#include "json/storage.h"
#include "vespatil_extension_api/text_allocator.h"

namespace vespatil {

void* text_allocate(std::size_t size) noexcept {
  return json::heap_allocate(size);
}

void* text_resize(void* data, std::size_t old_size, std::size_t new_size) noexcept {
  return json::heap_resize(data, old_size, new_size);
}

void text_release(void* data, std::size_t size) noexcept {
  json::heap_release(data, size);
}

}  // namespace vespatil
