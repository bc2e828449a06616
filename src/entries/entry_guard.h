// Runs the body of a C entry point so that nothing thrown inside can cross
// the C boundary.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/storage.h"
#include "src/datatype/file_list_messages.h"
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

// The message of a refused allocation of `bytes` bytes, built without the
// heap.
class OutOfMemoryText {
 public:
  explicit OutOfMemoryText(std::size_t bytes) noexcept {
    // The texts of the table are literals, so each ends in a NUL.
    int length =
        std::snprintf(text_, sizeof text_, "%s%s%zu%s", messages::out_of_memory.data(),
                      messages::memory_allocation_of.data(), bytes, messages::bytes_failed.data());
    length_ = static_cast<std::size_t>(length);
  }
  std::string_view view() const noexcept { return {text_, length_}; }

 private:
  char text_[96];
  std::size_t length_;
};

// The failure record for a refused allocation of `bytes` bytes. If even its
// storage is refused, nothing is left to report with and the process ends.
template <class Record>
Record out_of_memory_record(std::size_t bytes) noexcept {
  OutOfMemoryText text(bytes);
  std::optional<OwnedText> message = OwnedText::copy_of(text.view());
  if (!message) abort_on_allocation_failure(text.view().size());
  return error_record(std::type_identity<Record>(), std::move(*message));
}

// Runs `body` so that nothing thrown inside escapes: a refused allocation
// becomes what `out_of_memory(bytes)` (itself noexcept) returns, by which
// time the body's storage has been released as the exception left it.
// Anything else still thrown (an allocation failure with no size, or a fault
// in the library itself) has nothing to go into, so it ends the process with
// one line on standard error naming `entry_name`.
template <class Body, class OutOfMemory>
auto run_guarded(const char* entry_name, Body&& body, OutOfMemory&& out_of_memory) noexcept
    -> decltype(body()) {
  try {
    return body();
  } catch (const json::AllocationFailure& refused) {
    return out_of_memory(refused.bytes());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", entry_name);
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "%s: internal fault: %s\n", entry_name, fault.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal fault\n", entry_name);
  }
  std::abort();
}

// The body of an entry: failures travel as result records, running out of
// memory among them.
template <class Body>
auto run_entry(const char* entry_name, Body&& body) noexcept -> decltype(body()) {
  using Record = decltype(body());
  return run_guarded(entry_name, std::forward<Body>(body), [](std::size_t bytes) noexcept {
    return out_of_memory_record<Record>(bytes);
  });
}

}  // namespace vespatil::filelist
