#include "base/heap/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// The process's anonymous memory in its pages, in KiB.
long RssAnon() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    long kib = 0;
    if (key == "RssAnon:" && status >> kib) return kib;
  }
  return -1;
}

// Once a large block has been freed (a flood's buffer), glibc by itself keeps
// up to twice its size free at the top of every heap, and a trim does not
// reach the top of the heaps other threads allocate from. Asked to return at
// once, the heap of a thread that frees what it allocated gives it back. In a
// process of its own, whose allocator no Hold or Release has set yet.
TEST(HeapDeathTest, ReturnsTheFreeTopOfAThreadsHeapAfterALargeBlockWasFreed) {
  if (testing::kSanitizerAllocator) {
    GTEST_SKIP() << "a sanitizer's allocator runs the heap: glibc's figures count none of it";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ReturnAtOnce();
        HeldAfterFreeing(2 * kBlock);
        const long before = RssAnon();
        std::thread([] {
          std::vector<void*> blocks;
          for (std::size_t i = 0; i < 2 * kBlock / 4096; ++i) {
            blocks.push_back(std::malloc(4096));
            std::memset(blocks.back(), 1, 4096);
          }
          for (void* p : blocks) std::free(p);
        }).join();
        Trim();
        const long after = RssAnon();
        std::fprintf(stderr, "before %ld KiB, after %ld KiB\n", before, after);
        std::exit(before > 0 && after < before + static_cast<long>(kBlock >> 10) / 4 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tb::heap
