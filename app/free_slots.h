// The free record slots of the data file being scanned: record indexes in
// ascending order (the order the scan meets them), the first being the lowest.
// Cleared at the start of each file's scan; what the compaction did not use
// stays until the next one.
#pragma once

#include <cstdint>
#include <deque>

namespace app {

using FreeSlots = std::deque<int64_t>;

}  // namespace app
