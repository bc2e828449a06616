// Where the JSON pieces meet the result records: the storage of everything an
// entry allocates is the text allocator, so that any buffer of a call can
// become a slot of its result record, and the free function that releases the
// record releases it with the allocator it came from. A refusal travels as
// json::AllocationFailure here, whichever piece met it.
#pragma once

#include <string_view>

#include "json/byte_copy.h"
#include "json/storage.h"
#include "vespatil_extension_api/owned_text.h"
#include "vespatil_extension_api/text_allocator.h"

namespace vespatil::filelist {

inline constexpr json::Storage entry_storage{&text_allocate, &text_resize, &text_release};

// `text` in exactly sized storage of its own from the text allocator, copied
// by the kernel's copy; a refusal throws json::AllocationFailure with the
// size, as the arena and the output buffers do.
inline OwnedText owned_copy(std::string_view text) {
  if (text.empty()) return OwnedText();
  auto* data = static_cast<char*>(text_allocate(text.size()));
  if (data == nullptr) json::throw_allocation_failure(text.size());
  json::copy_bytes(data, text.data(), text.size());
  return OwnedText::adopt(data, text.size(), text.size());
}

}  // namespace vespatil::filelist
