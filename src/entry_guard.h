// Runs the body of a C entry point so that nothing thrown inside can cross
// the C boundary.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/storage.h"
#include "vespatil_extension_api/owned_text.h"
#include "vespatil_extension_api/result_records.h"
#include "vespatil_extension_api/text_allocator.h"

namespace vespatil::filelist {

// The failure record of each entry's kind.
inline CoerceResult error_record(std::type_identity<CoerceResult>, OwnedText message) {
  return coerce_error(std::move(message));
}
inline RenderDisplayResult error_record(std::type_identity<RenderDisplayResult>,
                                        OwnedText message) {
  return render_display_error(std::move(message));
}

// The failure record for a refused allocation of `bytes` bytes. Its text is
// built without the heap; if even its storage is refused, nothing is left to
// report with and the process ends.
template <class Record>
Record out_of_memory_record(std::size_t bytes) noexcept {
  char text[96];
  int length = std::snprintf(text, sizeof text,
                             "Out of memory: memory allocation of %zu bytes failed", bytes);
  std::string_view message(text, static_cast<std::size_t>(length));
  try {
    return error_record(std::type_identity<Record>(), OwnedText::copy_of(message));
  } catch (const json::AllocationFailure& refused) {
    abort_on_allocation_failure(refused.bytes());
  }
}

// Failures travel as result records, running out of memory among them: by
// the time the record is built, the body's storage has been released as the
// exception left it. Anything else still thrown (an allocation failure with
// no size, or a fault in the library itself) has no record to go into, so it
// ends the process with one line on standard error.
template <class Body>
auto run_entry(const char* entry_name, Body&& body) noexcept -> decltype(body()) {
  using Record = decltype(body());
  try {
    return body();
  } catch (const json::AllocationFailure& refused) {
    return out_of_memory_record<Record>(refused.bytes());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", entry_name);
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "%s: internal fault: %s\n", entry_name, fault.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal fault\n", entry_name);
  }
  std::abort();
}

}  // namespace vespatil::filelist
