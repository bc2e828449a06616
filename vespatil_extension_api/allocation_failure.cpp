/*
 * Reports the size of a failed request on standard error, then aborts the process.
 */
#include <cstdio>
#include <cstdlib>

#include "vespatil_extension_api/text_allocator.h"

namespace vespatil {

void abort_on_allocation_failure(std::size_t size) noexcept {
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::abort();
}

}  // namespace vespatil
