// Searches inside one index page.
//
// Every search is a binary search over the page's unpacked entries 1..count
// with CompareKeys (key_layout.h) over the given length; the variants differ
// in where they land when no entry is equal. Equal entries may follow each
// other (a partial length, or the exact length of a non-unique index): a
// search that lands on "the first entry not below" lands on the first of
// them, one that lands on "the last entry not above" on the last.
//
// Positions are entry numbers. A page with no entries raises 8965 (index
// page buffers corrupt) through its file, as does a page whose key length
// is not the layout's.
#pragma once

#include <cstdint>

namespace engine {

class TPage;
struct TKeyLayout;

// The number of entries below `key` (0..count), and of entries not above
// it.
int32_t CountEntriesBelow(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length);
int32_t CountEntriesNotAbove(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length);

// The last entry not above the key, at least 1; `found` when that entry is
// equal and the page is a leaf.
int32_t SearchPage(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length, bool& found);
// The last entry below the key, at least 1; on a leaf the first entry
// equal to the key when there is one, else with `nearest` the first entry
// above it when there is one. Adds the keys before the position to
// `sequence` (TPage::CountKeysBefore).
int32_t SearchPageCounted(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length,
                          bool nearest, int64_t& sequence);
// Leaf: the first entry not below the key, count + 1 when there is none;
// inner: the last entry below the key, at least 1.
int32_t SearchPageLowKey(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length);
int32_t SearchPageLowKeyCount(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length,
                              int64_t& sequence);
// The last entry not above the key, at least 1.
int32_t SearchPageHighKey(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length);
int32_t SearchPageHighKeyCount(const TPage& page, const TKeyLayout& layout, const uint8_t* key, uint32_t length,
                               int64_t& sequence);
// The last entry below the key; 0 when the key is below every entry.
int32_t SearchInsertPosition(const TPage& page, const TKeyLayout& layout, const uint8_t* key);
// The last entry below the key, at least 1.
int32_t SearchDeletePosition(const TPage& page, const TKeyLayout& layout, const uint8_t* key);
// From entry 1, the first entry that is not below `key` or is above
// `high_key` (both over `length`); count + 1 when every entry passes.
int32_t ScanPageInRange(const TPage& page, const TKeyLayout& layout, const uint8_t* key, const uint8_t* high_key,
                        uint32_t length);
// The entry under which the `sequence`-th key of the page lies (1-based,
// counted with the subtree key counts), with `sequence` left as the rank
// inside that entry; the last entry when the page holds fewer keys.
int32_t ScanPageForSequence(const TPage& page, int64_t& sequence);
// Entry 1, and the last entry (adding the keys before it to `sequence`).
int32_t PageFirstPosition(const TPage& page);
int32_t PageLastPosition(const TPage& page, int64_t& sequence);

// Raises 8965 unless the page has entries and the layout's key length.
void CheckSearchablePage(const TPage& page, const TKeyLayout& layout);

}  // namespace engine
