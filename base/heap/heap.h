// The process's heap keeps freed memory for a while, and gives it back.
//
// By default the allocator returns large blocks and the free top of its heaps
// to the system at once, so a large piece of work repeated every few seconds
// (reading and answering a 4 MiB document) meets fresh pages, and a fault on
// each, every time: most of its cost. While a holder asks, freed memory stays
// for the next time instead; once it stops asking, the heap returns what is
// free and goes back to returning large blocks at once.
#pragma once

namespace tb::heap {

// Freed memory stays in the heap until Release. Asking again changes nothing.
void Hold();
// Returns the heap's free memory to the system and ends a Hold; nothing when
// none is held.
void Release();

}  // namespace tb::heap
