// The one allocator behind every buffer of a result record. Constructors
// allocate and trim with it; free functions release with it, giving the
// buffer's length as its size.
#pragma once

#include <cstddef>

namespace vespatil {

// Each returns storage of exactly the requested size. When none can be had
// they write "memory allocation of {} bytes failed" to standard error and
// abort: a result record has no way to report it.
void* text_allocate(std::size_t size) noexcept;
void* text_resize(void* data, std::size_t old_size, std::size_t new_size) noexcept;
void text_release(void* data, std::size_t size) noexcept;

[[noreturn]] void abort_on_allocation_failure(std::size_t size) noexcept;

}  // namespace vespatil
