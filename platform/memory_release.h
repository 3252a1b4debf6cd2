// Memory a long-running process frees goes back to the system: blocks of
// `threshold` bytes and more are mapped on their own (and unmapped when
// freed), whatever sizes were freed before, and free memory at the top of
// the heap above `threshold` is returned. Without it the C library raises
// its mapping threshold after large blocks are freed and keeps later ones
// in its heaps, so a burst of large requests leaves the process large.
//
// Thread-safety: call once at start-up, before threads allocate.
#pragma once

#include <cstddef>

namespace platform {

void ReturnLargeBlocksToSystem(size_t threshold = size_t{1} << 20);

}  // namespace platform
