// Room for the exceptions thrown when memory runs out, for LLVM's C++
// runtime (the release build's), compiled into each module that links it.
//
// That runtime allocates each thrown exception with aligned_alloc and, when
// that fails, from a reserve of 512 bytes: room for three allocation
// failures, while every worker of a batch, and every host thread in an
// entry, may be throwing one at the same moment (GCC's runtime keeps 64 KiB
// for this). The modules are linked with --wrap=aligned_alloc and
// --wrap=free: an aligned_alloc that the C library refuses is served from
// the blocks below, and free gives such a block back. Nothing else changes:
// every other pointer goes to the C library's free.
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" void* __real_aligned_alloc(std::size_t alignment, std::size_t size);
extern "C" void __real_free(void* data);

namespace {

// An exception of the runtime is its header (128 bytes) and the thrown
// object; ours are a few words.
constexpr std::size_t block_size = 256;
constexpr std::size_t word_bits = 64;
constexpr std::size_t block_count = 4 * word_bits;

struct alignas(alignof(std::max_align_t)) Block {
  unsigned char bytes[block_size];
};

Block blocks[block_count];
std::atomic<std::uint64_t> taken[block_count / word_bits];

void* take(std::size_t alignment, std::size_t size) noexcept {
  if (size > block_size || alignment > alignof(Block)) return nullptr;
  for (std::size_t word = 0; word < block_count / word_bits; ++word) {
    std::uint64_t seen = taken[word].load(std::memory_order_relaxed);
    while (~seen != 0) {
      unsigned bit = static_cast<unsigned>(__builtin_ctzll(~seen));
      if (taken[word].compare_exchange_weak(seen, seen | (std::uint64_t{1} << bit),
                                            std::memory_order_acquire, std::memory_order_relaxed)) {
        return blocks[word * word_bits + bit].bytes;
      }
    }
  }
  return nullptr;
}

bool give_back(void* data) noexcept {
  auto address = reinterpret_cast<std::uintptr_t>(data);
  auto first = reinterpret_cast<std::uintptr_t>(&blocks[0]);
  if (address < first || address >= first + sizeof blocks) return false;
  std::size_t index = (address - first) / sizeof(Block);
  taken[index / word_bits].fetch_and(~(std::uint64_t{1} << (index % word_bits)),
                                     std::memory_order_release);
  return true;
}

}  // namespace

extern "C" void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
  if (void* data = __real_aligned_alloc(alignment, size)) return data;
  return take(alignment, size);
}

extern "C" void __wrap_free(void* data) {
  if (!give_back(data)) __real_free(data);
}
