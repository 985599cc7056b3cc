#include "base/heap/heap.h"

#include <malloc.h>

#include <atomic>

namespace tb::heap {
namespace {

std::atomic<bool> held{false};
std::atomic<std::uint64_t> trims{0};

// Blocks up to this size come from the heaps while held: above the 4 MiB
// documents' records and answers, at the allocator's own limit.
constexpr int kHeldMmapThreshold = 32 << 20;
// Free memory at a heap's top kept while held: more than such a piece of work
// frees at once.
constexpr int kHeldTrimThreshold = 256 << 20;
// The allocator's first settings, fixed: once set, the allocator no longer
// moves them with the blocks it frees.
constexpr int kMmapThreshold = 128 << 10;
constexpr int kTrimThreshold = 128 << 10;

}  // namespace

void ReturnAtOnce() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void Hold() {
  if (held.exchange(true)) return;
  mallopt(M_MMAP_THRESHOLD, kHeldMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kHeldTrimThreshold);
}

void Release() {
  if (!held.exchange(false)) return;
  ReturnAtOnce();
  Trim();
}

void Trim() {
  malloc_trim(0);
  trims.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t Trims() { return trims.load(std::memory_order_relaxed); }

}  // namespace tb::heap
