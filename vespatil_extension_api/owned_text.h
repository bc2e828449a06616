// A text in storage from the text allocator, owned until a result record
// constructor takes it. Nothing here throws: a refused copy comes back as
// none, and the caller reports it in its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "vespatil_extension_api/text_allocator.h"

namespace vespatil {

class OwnedText {
 public:
  OwnedText() noexcept = default;  // the empty text, owning nothing
  // The few steps of an owned text are inline, so that a text handed on
  // through an optional costs no calls.
  ~OwnedText() {
    if (data_ != nullptr) text_release(data_, capacity_);
  }
  OwnedText(OwnedText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  OwnedText& operator=(OwnedText&& other) noexcept;
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;

  // A copy in exactly sized storage; none when the allocator refuses it.
  static std::optional<OwnedText> copy_of(std::string_view text) noexcept {
    if (text.empty()) return OwnedText();
    auto* data = static_cast<char*>(text_allocate(text.size()));
    if (data == nullptr) return std::nullopt;
    std::memcpy(data, text.data(), text.size());
    return adopt(data, text.size(), text.size());
  }
  // Takes over `capacity` bytes of storage from text_allocate holding `size`
  // bytes of text.
  static OwnedText adopt(char* data, std::size_t size, std::size_t capacity) noexcept {
    OwnedText text;
    text.data_ = data;
    text.size_ = size;
    text.capacity_ = capacity;
    return text;
  }

  std::string_view view() const noexcept { return {data_, size_}; }

  // A text slot's two words.
  struct Slot {
    std::uint8_t* data;
    std::size_t size;
  };
  // Gives up the text as a slot: an empty text releases its storage and
  // becomes the address value 1 with length 0; a longer one is trimmed to
  // storage of exactly its length. A trim only shrinks, so it cannot fail in
  // practice; if it does there is no way to report it, and it aborts.
  Slot into_slot() && noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The pointer of a present, empty text slot; never read through.
inline std::uint8_t* empty_slot_address() noexcept {
  return reinterpret_cast<std::uint8_t*>(std::uintptr_t{1});
}

}  // namespace vespatil
