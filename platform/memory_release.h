// Memory a long-running process frees goes back to the system: blocks of
// `threshold` bytes and more are mapped on their own (and unmapped when
// freed), whatever sizes were freed before, and free memory at the top of
// the heap above `threshold` is returned. Without it the C library raises
// its mapping threshold after large blocks are freed and keeps later ones
// in its heaps, so a burst of large requests leaves the process large.
//
// Small blocks freed in bulk (the nodes of a large statement's trees, the
// pages of a deleted in-memory table) stay in the heaps, in the middle of
// them, until GiveFreedMemoryBack hands every whole free page of every
// heap back; its cost grows with the heaps, so it is called after a large
// free, not after every one.
//
// Thread-safety: ReturnLargeBlocksToSystem once at start-up, before
// threads allocate; GiveFreedMemoryBack from any thread.
#pragma once

#include <cstddef>

namespace platform {

void ReturnLargeBlocksToSystem(size_t threshold = size_t{1} << 20);
void GiveFreedMemoryBack();

}  // namespace platform
