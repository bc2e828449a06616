/*
 * Implements the text allocator on top of malloc and keeps a ledger of the live buffers and their
 * sizes. Each allocate, resize and release updates that one ledger under its mutex, and misuse is
 * recorded as a violation instead of stopping the program. Tests set the refusals beforehand, run
 * the code and then read a snapshot; the reset puts counts, buffers and refusals back to the
 * start.
 */
#include "counting_text_allocator.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "vespatil_extension_api/text_allocator.h"

namespace vespatil {
namespace {

constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

struct Ledger {
  std::mutex mutex;
  std::unordered_map<void*, std::size_t> live;  // buffer -> allocated size
  testing::AllocationLedger counts;
  std::size_t refused_request = 0;  // the request number to refuse; 0 for none
  std::size_t size_limit = no_limit;

  // Whether a call for `size` bytes is refused; `counted` for requests.
  bool refuses(std::size_t size, bool counted) {
    bool refused = size > size_limit;
    // The increment stands first so that a request over the size limit is still counted; the other
    // way round, the short circuit would skip it and shift the number of every later request.
    if (counted) refused = ++counts.requests == refused_request || refused;
    if (refused) counts.refused.push_back(size);
    return refused;
  }
};

Ledger& ledger() {
  static Ledger instance;
  return instance;
}

}  // namespace

void* text_allocate(std::size_t size) noexcept {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  if (l.refuses(size, true)) return nullptr;
  void* data = std::malloc(size);
  if (data == nullptr) return nullptr;
  l.live[data] = size;
  ++l.counts.allocations;
  return data;
}

void* text_resize(void* data, std::size_t old_size, std::size_t new_size) noexcept {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  auto it = l.live.find(data);
  if (it == l.live.end()) {
    l.counts.violations.push_back("resize of an unknown buffer");
    return nullptr;  // resizing it would corrupt the heap
  }
  if (it->second != old_size) l.counts.violations.push_back("resize with the wrong old size");
  // A refusal, like a failed realloc, leaves the old buffer live and in the ledger, so the caller
  // must still release it with its old size.
  if (l.refuses(new_size, new_size > old_size)) return nullptr;
  void* resized = std::realloc(data, new_size);
  if (resized == nullptr) return nullptr;
  // Erased before the insert because realloc may return the same address: erasing afterwards would
  // drop the new entry. A resize counts as neither allocation nor release.
  l.live.erase(it);
  l.live[resized] = new_size;
  return resized;
}

void text_release(void* data, std::size_t size) noexcept {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  auto it = l.live.find(data);
  if (it == l.live.end()) {
    l.counts.violations.push_back("release of an unknown or already released buffer");
    return;  // freeing it would corrupt the heap
  }
  // A wrong size is only recorded; the buffer is known, so it is still freed.
  if (it->second != size) {
    l.counts.violations.push_back("release with size " + std::to_string(size) + " of a buffer of " +
                                  std::to_string(it->second) + " bytes");
  }
  l.live.erase(it);
  ++l.counts.releases;
  std::free(data);
}

namespace testing {

AllocationLedger allocation_ledger() {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  AllocationLedger snapshot = l.counts;
  // Filled in only here, from the map; the stored counts leave this field at 0.
  snapshot.live_buffers = l.live.size();
  return snapshot;
}

void reset_allocation_ledger() {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  // Buffers that a test still holds are freed too, so its pointers to them are dead after a reset.
  for (auto& [data, size] : l.live) std::free(data);
  l.live.clear();
  l.counts = {};
  l.refused_request = 0;
  l.size_limit = no_limit;
}

std::optional<std::size_t> live_buffer_size(const void* data) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  auto it = l.live.find(const_cast<void*>(data));
  if (it == l.live.end()) return std::nullopt;
  return it->second;
}

void refuse_request_number(std::size_t n) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  // With 5 requests made and n = 1 this is 6, which the next counted call reaches. The count only
  // grows until a reset, so the refusal happens once.
  l.refused_request = l.counts.requests + n;
}

void refuse_sizes_above(std::size_t bytes) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  l.size_limit = bytes;
}

void stop_refusing() {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  l.refused_request = 0;
  l.size_limit = no_limit;
}

}  // namespace testing
}  // namespace vespatil
