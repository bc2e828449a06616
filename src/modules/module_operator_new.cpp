// The modules' own operator new and delete, compiled into `_rust` and
// `_batch` (each links the C++ runtime statically). A refused allocation
// throws json::AllocationFailure with its size (a std::bad_alloc, as the
// standard asks), so that an entry or a batch value whose error text could
// not be built reports how much was refused, like every other allocation
// failure. These names stay local to each module, so nothing outside it is
// affected.
#include <cstdlib>
#include <new>

#include "json/storage.h"

namespace {

void* allocate_or_throw(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* data = std::malloc(size)) return data;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) vespatil::json::throw_allocation_failure(size);
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
  return allocate_or_throw(size);
}

void operator delete(void* data) noexcept {
  std::free(data);
}
void operator delete[](void* data) noexcept {
  std::free(data);
}
void operator delete(void* data, std::size_t /*size*/) noexcept {
  std::free(data);
}
void operator delete[](void* data, std::size_t /*size*/) noexcept {
  std::free(data);
}
