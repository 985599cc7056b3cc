#include "base/heap/heap.h"

#include <malloc.h>

#include <atomic>

namespace tb::heap {
namespace {

std::atomic<bool> held{false};

// Blocks up to this size come from the heaps while held: above the 4 MiB
// documents' records and answers, at the allocator's own limit.
constexpr int kHeldMmapThreshold = 32 << 20;
// Free memory at a heap's top kept while held: more than such a piece of work
// frees at once.
constexpr int kHeldTrimThreshold = 256 << 20;
// The allocator's defaults, to which Release returns (fixed, as the allocator
// stops adjusting them once they have been set).
constexpr int kMmapThreshold = 128 << 10;
constexpr int kTrimThreshold = 128 << 10;

}  // namespace

void Hold() {
  if (held.exchange(true)) return;
  mallopt(M_MMAP_THRESHOLD, kHeldMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kHeldTrimThreshold);
}

void Release() {
  if (!held.exchange(false)) return;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  malloc_trim(0);
}

}  // namespace tb::heap
