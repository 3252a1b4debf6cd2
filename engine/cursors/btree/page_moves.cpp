/*
 * Shifts whole slots between the unpacked entry arrays of two pages and totals the keys under a
 * page, the groundwork for splitting, merging and balancing. MoveEntries tests its arguments
 * before it writes, so a raise leaves both pages as they were.
 */
#include "engine/cursors/btree/page_moves.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/io/buffered_file.h"
#include "engine/storage/page.h"

namespace engine {

void MoveEntries(TPage& from, int32_t first, int32_t count, TPage& to, int32_t at) {
  if (count <= 0) return;
  const int32_t from_count = from.GetEntryCount();
  const int32_t to_count = to.GetEntryCount();
  if (&from == &to || from.SlotSize() != to.SlotSize() || first < 1 || first + count - 1 > from_count || at < 0 ||
      at > to_count || to_count + count > UINT16_MAX) {
    from.Owner().BuffersCorrupt();
  }
  const size_t slot = from.SlotSize();
  to.SetEntryCount(static_cast<uint16_t>(to_count + count));
  uint8_t* target = to.Data();
  // Opens the gap before the run is copied in. With 5 entries in `to`, `at` 2 and `count` 3,
  // entries 3..5 go to 6..8 and the run fills 3..5.
  std::memmove(target + (at + count) * slot, target + at * slot, static_cast<size_t>(to_count - at) * slot);
  uint8_t* source = from.Data();
  std::memcpy(target + at * slot, source + (first - 1) * slot, static_cast<size_t>(count) * slot);
  std::memmove(source + (first - 1) * slot, source + (first - 1 + count) * slot,
               static_cast<size_t>(from_count - (first - 1) - count) * slot);
  from.SetEntryCount(static_cast<uint16_t>(from_count - count));
  from.SetDirty(true);
  to.SetDirty(true);
}

uint32_t KeyCountOf(const TPage& page) {
  return static_cast<uint32_t>(std::clamp<int64_t>(page.TotalKeyCount(), 0, UINT32_MAX));
}

}  // namespace engine
