#include "base/heap/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstring>

#include "base/testing/testing.h"

namespace tb::heap {
namespace {

constexpr std::size_t kBlock = 8u << 20;

// Allocates and frees a large block, touched as work would; the bytes the
// process's heaps hold once it is freed.
std::size_t HeldAfterFreeing(std::size_t size = kBlock) {
  void* p = std::malloc(size);
  std::memset(p, 1, size);
  // Seen from outside, so that the compiler keeps the block and its bytes.
  asm volatile("" : : "g"(p) : "memory");
  std::free(p);
  struct mallinfo2 m = mallinfo2();
  return m.arena + m.hblkhd;
}

// While held, a large freed block stays for the next piece of work; released,
// the heap gives it back, and a block freed later goes back at once again.
TEST(Heap, KeepsFreedMemoryWhileHeldAndGivesItBack) {
  if (testing::kSanitizerAllocator) {
    GTEST_SKIP() << "a sanitizer's allocator runs the heap: glibc's figures count none of it";
  }
  const std::size_t before = HeldAfterFreeing();
  Hold();
  Hold();
  // Twice the size: glibc by itself keeps a block of a size it has freed
  // before, and only that.
  const std::size_t held = HeldAfterFreeing(2 * kBlock);
  EXPECT_GE(held, before + 2 * kBlock) << "a freed block stays while held";
  Release();
  struct mallinfo2 m = mallinfo2();
  EXPECT_LT(m.arena + m.hblkhd, before + kBlock / 2) << "given back when released";
  EXPECT_LT(HeldAfterFreeing(), before + kBlock / 2) << "freed at once again";
  Release();
}

}  // namespace
}  // namespace tb::heap
