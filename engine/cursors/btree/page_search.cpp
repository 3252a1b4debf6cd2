/*
 * Finds entry numbers within one page for the tree's descents, inserts, deletes and range ends.
 * Two binary searches, one for the entries below a key and one for those not above it, carry
 * nearly all of it; the other key searches adjust their result for leaf or inner pages. The
 * counted variants add the keys left of the chosen entry to a running `sequence`, so calling them
 * level by level from the root adds up a key's rank. The sequence scan goes the other way and uses
 * up a rank while walking the entries.
 */
#include "engine/cursors/btree/page_search.h"

#include <algorithm>

#include "engine/cursors/btree/key_layout.h"
#include "engine/foundation/io/buffered_file.h"
#include "engine/storage/page.h"

namespace engine {

namespace {

// Entries are numbered from 1 but slots start at offset 0, so `n` must be at least 1.
inline const uint8_t* Key(const TPage& page, int32_t n) {
  return page.Data() + static_cast<size_t>(n - 1) * page.SlotSize();
}

}  // namespace

void CheckSearchablePage(const TPage& page, const TKeyLayout& layout) {
  if (page.GetEntryCount() == 0 || page.KeyLength() != layout.KeyLength) page.Owner().BuffersCorrupt();
}

int32_t CountEntriesBelow(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length) {
  CheckSearchablePage(page, layout);
  int32_t lo = 1;
  int32_t hi = page.GetEntryCount();
  // Entries before `lo` are below the key and entries after `hi` are not, so `lo` - 1 is the count
  // when they cross. For keys 10, 20, 20, 30 and key 20: mid 2 sets hi to 1, mid 1 sets lo to 2,
  // and the result is 1.
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (CompareKeys(layout, Key(page, mid), key, length) < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return lo - 1;
}

int32_t CountEntriesNotAbove(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length) {
  CheckSearchablePage(page, layout);
  int32_t lo = 1;
  int32_t hi = page.GetEntryCount();
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    // Accepting equality moves past a run of equal entries. For keys 10, 20, 20, 30 and key 20, lo
    // goes to 3, then 4, mid 4 sets hi to 3, and the result is 3.
    if (CompareKeys(layout, Key(page, mid), key, length) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return lo - 1;
}

int32_t SearchPage(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length, bool& found) {
  const int32_t position = std::max(CountEntriesNotAbove(page, layout, key, length), 1);
  // The comparison is still needed: the position may hold a smaller key, or a larger one when it
  // was raised from 0 to 1.
  found = page.IsLeaf() && CompareKeys(layout, Key(page, position), key, length) == 0;
  return position;
}

int32_t SearchPageCounted(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length,
                          bool nearest, int64_t& sequence) {
  const int32_t below = CountEntriesBelow(page, layout, key, length);
  const int32_t count = page.GetEntryCount();
  int32_t position = std::max(below, 1);
  // Entry below + 1 exists only while `below` is less than `count`. For leaf keys 10 and 30 and
  // key 20, `below` is 1: `nearest` gives entry 2, otherwise entry 1 stands.
  if (page.IsLeaf() && below < count) {
    const bool equal = CompareKeys(layout, Key(page, below + 1), key, length) == 0;
    if (equal || nearest) position = below + 1;
  }
  sequence += page.CountKeysBefore(position);
  return position;
}

int32_t SearchPageLowKey(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length) {
  const int32_t below = CountEntriesBelow(page, layout, key, length);
  // A leaf may answer one past its last entry, which the caller must handle; an inner page must
  // name a real entry, since the descent goes through its child.
  return page.IsLeaf() ? below + 1 : std::max(below, 1);
}

int32_t SearchPageLowKeyCount(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length,
                              int64_t& sequence) {
  const int32_t position = SearchPageLowKey(page, layout, key, length);
  sequence += page.CountKeysBefore(position);
  return position;
}

int32_t SearchPageHighKey(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length) {
  return std::max(CountEntriesNotAbove(page, layout, key, length), 1);
}

int32_t SearchPageHighKeyCount(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length,
                               int64_t& sequence) {
  const int32_t position = SearchPageHighKey(page, layout, key, length);
  sequence += page.CountKeysBefore(position);
  return position;
}

int32_t SearchInsertPosition(const TPage& page, const TKeyLayout& layout, const uint8_t* key) {
  // Keys often come in ascending order (identifiers, a result filled in
  // its order): one comparison with the last entry then answers at every
  // level instead of a binary search.
  CheckSearchablePage(page, layout);
  const int32_t count = page.GetEntryCount();
  if (CompareKeys(layout, Key(page, count), key, layout.KeyLength) < 0) return count;
  return CountEntriesBelow(page, layout, key, layout.KeyLength);
}

int32_t SearchDeletePosition(const TPage& page, const TKeyLayout& layout, const uint8_t* key) {
  // A key equal to the first entry has none below it, so the 0 becomes 1 to keep the result a real
  // entry.
  return std::max(CountEntriesBelow(page, layout, key, layout.KeyLength), 1);
}

int32_t ScanPageInRange(const TPage& page, const TKeyLayout& layout, const uint8_t* key, const uint8_t* high_key,
                        uint32_t length) {
  CheckSearchablePage(page, layout);
  const int32_t count = page.GetEntryCount();
  int32_t n = 1;
  // Walks entry by entry and stops at the first one that reaches `key` or passes `high_key`,
  // whichever comes first.
  while (n <= count && CompareKeys(layout, Key(page, n), key, length) < 0 &&
         CompareKeys(layout, Key(page, n), high_key, length) <= 0) {
    ++n;
  }
  return n;
}

int32_t ScanPageForSequence(const TPage& page, int64_t& sequence) {
  const int32_t count = page.GetEntryCount();
  if (count == 0) page.Owner().BuffersCorrupt();
  // With key counts 3, 4, 2 and sequence 5, entry 1 uses up 3 and entry 2 is returned with
  // sequence 2. The last entry is returned untested, so its remaining rank may exceed its own
  // count.
  for (int32_t n = 1; n < count; ++n) {
    const int64_t keys = page.GetEntryKeyCount(n);
    if (sequence <= keys) return n;
    sequence -= keys;
  }
  return count;
}

int32_t PageFirstPosition(const TPage& page) {
  if (page.GetEntryCount() == 0) page.Owner().BuffersCorrupt();
  return 1;
}

int32_t PageLastPosition(const TPage& page, int64_t& sequence) {
  const int32_t count = page.GetEntryCount();
  if (count == 0) page.Owner().BuffersCorrupt();
  sequence += page.CountKeysBefore(count);
  return count;
}

}  // namespace engine
