#include "json/storage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vespatil::json {

namespace {

#ifdef __linux__

// Blocks from this size on are mappings of their own: they grow and shrink
// by moving their pages (mremap), so that growing a large output never
// copies what it holds, and they go back to the system whole. Their pages
// are advised onto huge pages, so a large output costs one page fault per
// 2 MiB it fills instead of one per 4 KiB (advice reserves nothing; a kernel
// that refuses it changes nothing but the speed). Smaller blocks stay with
// malloc, which keeps freed memory for the next ones: a batch that makes
// output after output of a few MiB touches fresh pages only once. The size
// a block is given by tells which kind it is, so a resize that crosses the
// size moves the block to the other kind (copying less than this size).
constexpr std::size_t mapped_from = std::size_t{4} << 20;

std::size_t page_size() noexcept {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

bool is_mapped(std::size_t size) noexcept {
  return size >= mapped_from;
}

// The size rounded up to whole pages; 0 when that does not fit.
std::size_t in_pages(std::size_t size) noexcept {
  std::size_t page = page_size();
  if (size > SIZE_MAX - page) return 0;
  return (size + page - 1) & ~(page - 1);
}

void* advised(void* data, std::size_t pages) noexcept {
#ifdef MADV_HUGEPAGE
  madvise(data, pages, MADV_HUGEPAGE);
#endif
  return data;
}

void* map_block(std::size_t size) noexcept {
  std::size_t pages = in_pages(size);
  if (pages == 0) return nullptr;
  void* data = mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : advised(data, pages);
}

void* remap_block(void* data, std::size_t old_size, std::size_t new_size) noexcept {
  std::size_t pages = in_pages(new_size);
  if (pages == 0) return nullptr;
  void* moved = mremap(data, in_pages(old_size), pages, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : advised(moved, pages);
}

void unmap_block(void* data, std::size_t size) noexcept {
  munmap(data, in_pages(size));
}

#else

bool is_mapped(std::size_t) noexcept {
  return false;
}
void* map_block(std::size_t) noexcept {
  return nullptr;
}
void* remap_block(void*, std::size_t, std::size_t) noexcept {
  return nullptr;
}
void unmap_block(void*, std::size_t) noexcept {}

#endif

}  // namespace

void* heap_allocate(std::size_t size) noexcept {
  return is_mapped(size) ? map_block(size) : std::malloc(size);
}

void* heap_resize(void* data, std::size_t old_size, std::size_t new_size) noexcept {
  bool was_mapped = is_mapped(old_size);
  if (was_mapped == is_mapped(new_size)) {
    return was_mapped ? remap_block(data, old_size, new_size) : std::realloc(data, new_size);
  }
  void* moved = heap_allocate(new_size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, data, old_size < new_size ? old_size : new_size);
  heap_release(data, old_size);
  return moved;
}

void heap_release(void* data, std::size_t size) noexcept {
  if (is_mapped(size)) {
    unmap_block(data, size);
  } else {
    std::free(data);
  }
}

namespace {

constexpr Storage heap{heap_allocate, heap_resize, heap_release};

}  // namespace

const Storage& heap_storage() noexcept {
  return heap;
}

void throw_allocation_failure(std::size_t bytes) {
  throw AllocationFailure(bytes);
}

}  // namespace vespatil::json
