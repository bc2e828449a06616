#include "counting_text_allocator.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "vespatil_extension_api/text_allocator.h"

namespace vespatil {
namespace {

struct Ledger {
  std::mutex mutex;
  std::unordered_map<void*, std::size_t> live;  // buffer -> allocated size
  testing::AllocationLedger counts;
};

Ledger& ledger() {
  static Ledger instance;
  return instance;
}

}  // namespace

void* text_allocate(std::size_t size) noexcept {
  void* data = std::malloc(size);
  if (data == nullptr) abort_on_allocation_failure(size);
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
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
  } else {
    if (it->second != old_size) l.counts.violations.push_back("resize with the wrong old size");
    l.live.erase(it);
  }
  void* resized = std::realloc(data, new_size);
  if (resized == nullptr) abort_on_allocation_failure(new_size);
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
  snapshot.live_buffers = l.live.size();
  return snapshot;
}

void reset_allocation_ledger() {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  for (auto& [data, size] : l.live) std::free(data);
  l.live.clear();
  l.counts = {};
}

}  // namespace testing
}  // namespace vespatil
