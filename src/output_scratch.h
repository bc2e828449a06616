// Where the texts of one call are written: on the caller's stack while they
// are small, so that a small result costs one exactly sized allocation per
// slot and nothing else.
#pragma once

#include <cstddef>

#include "json/output_buffer.h"
#include "vespatil_extension_api/owned_text.h"

namespace vespatil::filelist {

// Room on the stack for the stored form of a call; a longer text moves to
// the heap. Display texts are short: they get less.
inline constexpr std::size_t stack_output_capacity = 16 * 1024;
inline constexpr std::size_t stack_display_capacity = 1024;

// An output buffer that starts in `storage`.
template <std::size_t Size>
json::OutputBuffer stack_output_buffer(char (&storage)[Size]) noexcept {
  return json::OutputBuffer(storage, Size);
}

// Makes room for about `bytes` of output: only worth it for a text that will
// not fit where it is, since the room is taken on the heap.
inline void reserve_output(json::OutputBuffer& buffer, std::size_t bytes) {
  if (bytes > buffer.capacity()) buffer.reserve(bytes);
}

// The text written into `buffer`: copied into exactly sized storage while it
// is on the stack, otherwise the buffer's own storage, handed over (the result
// record trims it to the text's size).
inline OwnedText take_output(json::OutputBuffer& buffer) {
  if (!buffer.owns_storage()) return OwnedText::copy_of(buffer.view());
  json::HeapBytes bytes = buffer.release();
  return OwnedText::adopt(bytes.data, bytes.size, bytes.capacity);
}

}  // namespace vespatil::filelist
