// The one allocator behind every buffer of a result record. The entries take
// all their storage from it (through the json::Storage of src/entries/entry_storage.h),
// the record constructors trim with it, and the free functions release with
// it, giving the buffer's length as its size. Declared here, defined by what
// links the records: the modules' C heap (src/entries/heap_text_allocator.cpp) or a
// test's counting allocator.
#pragma once

#include <cstddef>

namespace vespatil {

// Each returns storage of exactly the requested size, or null when none can
// be had; a failed resize leaves `data` as it was.
void* text_allocate(std::size_t size) noexcept;
void* text_resize(void* data, std::size_t old_size, std::size_t new_size) noexcept;
void text_release(void* data, std::size_t size) noexcept;

// Writes "memory allocation of {size} bytes failed" to standard error and
// aborts: for the few places that have no way left to report it.
[[noreturn]] void abort_on_allocation_failure(std::size_t size) noexcept;

}  // namespace vespatil
