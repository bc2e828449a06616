// Where the JSON pieces meet the result records: the storage of everything an
// entry allocates is the text allocator, so that any buffer of a call can
// become a slot of its result record, and the free function that releases the
// record releases it with the allocator it came from. A refusal travels as
// json::AllocationFailure here, whichever piece met it.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "json/storage.h"
#include "vespatil_extension_api/owned_text.h"
#include "vespatil_extension_api/text_allocator.h"

namespace vespatil::filelist {

inline constexpr json::Storage entry_storage{&text_allocate, &text_resize, &text_release};

// `text` in storage of its own from the text allocator; a refusal throws
// json::AllocationFailure with the size, as the arena and the output buffers
// do.
inline OwnedText owned_copy(std::string_view text) {
  std::optional<OwnedText> copy = OwnedText::copy_of(text);
  if (!copy) json::throw_allocation_failure(text.size());
  return std::move(*copy);
}

}  // namespace vespatil::filelist
