// The output buffer each thread reuses for the texts of its calls, so that a
// small result costs one exactly sized allocation per slot and nothing else.
#pragma once

#include <cstddef>

#include "json/output_buffer.h"
#include "vespatil_extension_api/owned_text.h"

namespace vespatil::filelist {

// Storage up to this size stays with the thread for its next call; larger
// storage is handed over with the text, so no thread holds on to a big block.
inline constexpr std::size_t kept_output_capacity = 64 * 1024;

// The calling thread's buffer, empty. Nothing else may hold it until the
// text written into it has been taken with take_output.
inline json::OutputBuffer& thread_output_buffer() {
  static thread_local json::OutputBuffer buffer;
  buffer.clear();
  return buffer;
}

// The text written into `buffer`: copied into exact storage while the buffer
// is small enough to keep, otherwise the buffer's own storage, handed over
// (the result record trims it to the text's size).
inline OwnedText take_output(json::OutputBuffer& buffer) {
  if (buffer.capacity() <= kept_output_capacity) {
    OwnedText text = OwnedText::copy_of(buffer.view());
    buffer.clear();
    return text;
  }
  json::HeapBytes bytes = buffer.release();
  return OwnedText::adopt(bytes.data, bytes.size, bytes.capacity);
}

}  // namespace vespatil::filelist
