// Where the texts of one call are written: on the caller's stack while they
// are small, so that a small result costs one exactly sized allocation per
// slot and nothing else.
#pragma once

#include <cstddef>

#include "json/output_buffer.h"
#include "src/entries/entry_storage.h"
#include "vespatil_extension_api/owned_text.h"

namespace vespatil::filelist {

// Room on the stack for the stored form of a call; a longer text moves to
// the text allocator. Display texts are short: they get less.
inline constexpr std::size_t stack_output_capacity = 4 * 1024;
inline constexpr std::size_t stack_display_capacity = 1024;

// An output buffer that starts in `room` and grows in the entry storage.
template <std::size_t Size>
json::OutputBuffer stack_output_buffer(char (&room)[Size]) noexcept {
  return json::OutputBuffer(room, Size, entry_storage);
}

// The text written into `buffer`: its own storage handed over when that came
// from the text allocator (the result record trims it to the text's size),
// otherwise copied into exactly sized storage from it.
inline OwnedText take_output(json::OutputBuffer& buffer) {
  if (!buffer.owns_storage() || &buffer.storage() != &entry_storage) {
    return owned_copy(buffer.view());
  }
  json::HeapBytes bytes = buffer.release();
  return OwnedText::adopt(bytes.data, bytes.size, bytes.capacity);
}

}  // namespace vespatil::filelist
