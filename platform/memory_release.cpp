#include "platform/memory_release.h"

#include <malloc.h>

#include <climits>

namespace platform {

void ReturnLargeBlocksToSystem(size_t threshold) {
  const int value = threshold > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(threshold);
  // Setting either fixes it: the library no longer adjusts it by itself.
  ::mallopt(M_MMAP_THRESHOLD, value);
  ::mallopt(M_TRIM_THRESHOLD, value);
}

void GiveFreedMemoryBack() { ::malloc_trim(0); }

}  // namespace platform
