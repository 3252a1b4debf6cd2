// Moving runs of entries between two unpacked pages of one index.
#pragma once

#include <cstdint>

namespace engine {

class TPage;

// Moves entries first .. first + count - 1 of `from` (slots as they are:
// key, reference, key count) so that they become entries at + 1 .. at +
// count of `to`, whose later entries move up; `from` closes the gap. Both
// pages are marked changed; packed sizes are the caller's. Raises 8965 when
// the pages' slots differ in size, the run lies outside `from`, `at` outside
// 0 .. `to`'s count, or the count would leave 16 bits.
void MoveEntries(TPage& from, int32_t first, int32_t count, TPage& to, int32_t at);

// The keys under `page` (its entries and their subtrees), held to 0 ..
// UINT32_MAX as an entry's key count is stored.
uint32_t KeyCountOf(const TPage& page);

}  // namespace engine
