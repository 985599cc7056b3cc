// The process's heap keeps freed memory for a while, and gives it back.
//
// Left to itself, glibc's allocator returns large blocks and the free top of
// its heaps to the system at once only until it frees a large block: from
// then on it keeps blocks up to that size, and up to twice that free at the
// top of each of its heaps, for good. A window process's flood of calls (a
// buffer of tens of MiB, freed) has each heap keep tens of MiB, and a trim
// reaches the free top of the main heap alone, not that of the heaps other
// threads allocate from (the page-call workers'). ReturnAtOnce keeps the
// allocator returning at once for good.
//
// Returning at once, a large piece of work repeated every few seconds
// (reading and answering a 4 MiB document) meets fresh pages, and a fault on
// each, every time: most of its cost. While a holder asks, freed memory stays
// for the next time instead; once it stops asking, the heap returns what is
// free and goes back to returning large blocks at once.
#pragma once

#include <cstdint>

namespace tb::heap {

// Large blocks and the free top of every heap go back to the system as they
// are freed, from now on, whatever is freed later. Once, at the start of a
// process, before anything holds.
void ReturnAtOnce();

// Freed memory stays in the heap until Release. Asking again changes nothing.
void Hold();
// Returns the heap's free memory to the system and ends a Hold; nothing when
// none is held.
void Release();

// Returns the free memory of every heap to the system now, the pages free
// between blocks in use too; a Hold goes on.
void Trim();
// How many times the heap has returned its free memory (Trim, Release), for
// the tests of those who ask for it.
std::uint64_t Trims();

}  // namespace tb::heap
