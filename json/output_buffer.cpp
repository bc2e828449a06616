#include "json/output_buffer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vespatil::json {

namespace {

// From this size on, an output buffer's pages are advised onto huge pages:
// a large stored form then costs one page fault per 2 MiB it fills instead
// of one per 4 KiB. Advice reserves nothing; the kernel uses huge pages only
// for the aligned 2 MiB stretches inside the buffer, as they are touched.
constexpr std::size_t huge_page_advice_from = std::size_t{4} << 20;

void advise_huge_pages([[maybe_unused]] char* data,
                       [[maybe_unused]] std::size_t capacity) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (capacity < huge_page_advice_from) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + capacity) & ~(page - 1);
  // Advice only: a kernel that refuses it changes nothing but the speed.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      borrowed_(std::exchange(other.borrowed_, false)),
      storage_(other.storage_),
      verbatim_source_(std::exchange(other.verbatim_source_, {})) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    release_own_storage();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    borrowed_ = std::exchange(other.borrowed_, false);
    storage_ = other.storage_;
    verbatim_source_ = std::exchange(other.verbatim_source_, {});
  }
  return *this;
}

void OutputBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (borrowed_ || data_ == nullptr) {
    // The text leaves the borrowed room (if any) for storage of the buffer's own.
    void* moved = storage_->allocate(capacity);
    if (moved == nullptr) throw_allocation_failure(capacity);
    if (size_ != 0) std::memcpy(moved, data_, size_);
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
    borrowed_ = false;
    advise_huge_pages(data_, capacity_);
    return;
  }
  void* grown = storage_->resize(data_, capacity_, capacity);
  if (grown == nullptr) throw_allocation_failure(capacity);
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  advise_huge_pages(data_, capacity_);
}

void OutputBuffer::grow(std::size_t extra) {
  if (extra > SIZE_MAX / 2 - size_) {
    throw_allocation_failure(extra > SIZE_MAX - size_ ? SIZE_MAX : size_ + extra);
  }
  reserve(std::max({initial_capacity, capacity_ * 2, size_ + extra}));
}

HeapBytes OutputBuffer::release() noexcept {
  HeapBytes bytes{data_, size_, capacity_};
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return bytes;
}

}  // namespace vespatil::json
