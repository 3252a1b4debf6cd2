// The B+-tree of one index in a table's index file: search, insertion with
// page splits and root growth, deletion with merging, balancing and
// unlinking of pages, walks along the leaves and the subtree key counts
// that give every key its sequence number (1-based position in index
// order).
//
// Pages (page.h): kind 0 root inner page, 1 inner page, 2 leaf page, 3 root
// page that is the only leaf. The entries of an inner page reference child
// pages and carry the number of keys under each child (not on an index with
// the no-key-counts flag, the full-text index: its counts come from walking
// leaves); the entries of a leaf reference record numbers. An empty index
// has root page 0.
//
// Invariants kept by every change:
//   - the key of an inner entry is the first key of its child page;
//   - the pages of one level are chained through their previous and next
//     links in key order;
//   - the key count of every inner entry is the number of keys under it;
//   - every page has entries; the root is of kind 0 or 3; all leaves lie
//     at one depth, at most 64 levels.
// Equal keys (equal field values of a unique index, or keys equal over a
// partial length) may span leaves; an entry is therefore removed by key and
// record number together.
//
// Nothing read from the file is trusted: kinds, counts, child page numbers
// and key lengths are checked as pages are fetched, descents stop at 64
// levels, sibling and leaf walks at the file's page count, a step onto a
// leaf whose keys lie on the wrong side of the one left (a circle of links
// that single steps would go round forever) asks for a restart, and a page
// taken from the free-page chain must be empty. Any breach raises 8965 (index
// page buffers corrupt); a root split found away from the top raises 9479
// (table full). Changes made before an error stay in the page buffers; the
// table's transaction handling decides what reaches the file.
//
// Searches answer `restart` when a page fetch reports that the table changed
// under the cursor: the caller refreshes and searches again from the root.
// Changes run under the table's write lock, where that cannot happen: a
// refused fetch there raises 8965.
//
// Thread-safety: none; used under the table's locking by one cursor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/cursors/btree/key_layout.h"

namespace engine {

class TDataCursor;
class TIndexFile;
class TPage;
class TRecordsBitmap;
class TRecordSet;

inline constexpr int32_t kMaxTreeDepth = 64;

// A pinned page of the index file, released when the handle goes.
class TPageRef {
 public:
  TPageRef() = default;
  TPageRef(TIndexFile* file, TPage* page) : file_(file), page_(page) {}
  ~TPageRef() { Reset(); }
  TPageRef(TPageRef&& other) noexcept : file_(other.file_), page_(other.page_) { other.page_ = nullptr; }
  TPageRef& operator=(TPageRef&& other) noexcept;
  TPageRef(const TPageRef&) = delete;
  TPageRef& operator=(const TPageRef&) = delete;

  void Reset();
  TPage* operator->() const { return page_; }
  TPage& operator*() const { return *page_; }
  TPage* Get() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }
  uint32_t Number() const;

 private:
  TIndexFile* file_ = nullptr;
  TPage* page_ = nullptr;
};

// The way down from the root, one entry per level 1..Level: the page at
// that level and the position of the entry taken (or changed) in it. The
// parent of the page at level l is Page[l - 1] (none at level 1).
struct TDescentPath {
  int32_t Level = 0;
  std::array<uint32_t, kMaxTreeDepth + 1> Page{};
  std::array<int32_t, kMaxTreeDepth + 1> Position{};
};

// Where a positioned tree stands: a leaf entry, its sequence number, and
// whether the position lies before the first or after the last key.
// Searches leave the sequence number to be worked out when the position is
// asked for (TIndexTree::Position), so that a find that never reads it does
// not pay for it.
struct TIndexPosition {
  uint32_t Page = 0;
  int32_t Entry = 0;
  int64_t Sequence = 0;
  bool Bof = true;
  bool Eof = true;
};

class TIndexTree {
 public:
  // `cursor` is handed to page fetches (change detection); may be null.
  explicit TIndexTree(TIndexFile& file, TDataCursor* cursor = nullptr);
  ~TIndexTree();
  TIndexTree(const TIndexTree&) = delete;
  TIndexTree& operator=(const TIndexTree&) = delete;

  // The layout of the index worked on; kept by reference, it must outlive
  // its use here. Clears the position.
  void SetLayout(const TKeyLayout& layout);
  const TKeyLayout& Layout() const { return *layout_; }
  TIndexFile& File() const { return file_; }
  uint32_t GetIndexRootPage() const;

  // --- Searches (keys are KeyLength bytes) -------------------------------------
  // Whether an entry equal over the whole key length exists.
  bool FindKeyInIndex(const uint8_t* key, bool* restart = nullptr);
  bool KeyExists(const uint8_t* key) { return FindKeyInIndex(key); }
  // Positions on the first entry equal to the key over ExactLength().
  bool FindExactKey(const uint8_t* key, bool* restart = nullptr);
  // Positions on the first entry equal to the key over `length`. With no
  // keys the position is reset (BOF and EOF) and the answer false; without
  // a match the position stays.
  bool DescendToKey(const uint8_t* key, uint32_t length, bool& restart);
  // Positions on the first entry not below the key over `length`; false
  // (position unchanged) when every key is below it or the index is empty.
  bool SeekKey(const uint8_t* key, uint32_t length, bool& restart);
  // Whether the entry of `record` with this key exists and every page on
  // the way to it starts with its parent entry's key (repair, full-text
  // maintenance).
  bool FindIndexEntry(const uint8_t* key, uint32_t record);
  // The number of keys below `key`, and not above it, over `length`.
  int64_t CountKeysBelow(const uint8_t* key, uint32_t length, bool& restart);
  int64_t CountKeysUpTo(const uint8_t* key, uint32_t length, bool& restart);
  // Every key of the index; the position stays.
  int64_t CountAllKeys(bool& restart);

  // --- Changes (under the table's write lock) ------------------------------------
  void InsertKey(const uint8_t* key, uint32_t record);
  // Removes exactly the entry of `record` with this key; 8965, before any
  // change, when there is none.
  void DeleteKey(const uint8_t* key, uint32_t record);
  void ReplaceKey(const uint8_t* old_key, const uint8_t* new_key, uint32_t record);

  // --- Position and walks ------------------------------------------------------------
  // The position with its sequence number, which a search leaves to be
  // counted here (a descent to the position's leaf, or a walk of the leaves
  // before it on an index without key counts); 0 when the tree changed
  // under the position.
  const TIndexPosition& Position();
  // Whether the tree stands on an entry; costs nothing.
  bool Positioned() const { return position_.Entry > 0; }
  // The leaf page of the position (a copy: it does not change under it).
  const TPage& LeafPage() const { return *leaf_; }
  const uint8_t* CurrentKey() const;
  uint32_t CurrentRecord() const;
  void ResetPosition();
  // The first and the last key; false for an empty index.
  bool GotoFirst(bool& restart);
  bool GotoLast(bool& restart);
  // One entry along the leaves; false (position unchanged) at the end.
  bool StepNextEntry(bool& restart);
  bool StepPriorEntry(bool& restart);
  // Also false when the new key is above `high_key` / below `low_key`
  // (over the key length).
  bool StepNextEntryInRange(const uint8_t* high_key, bool& restart);
  bool StepPriorEntryInRange(const uint8_t* low_key, bool& restart);
  // Skip entries whose record is not set in `filter`.
  bool StepNextVisibleEntry(const TRecordSet& filter, bool& restart);
  bool StepPriorVisibleEntry(const TRecordSet& filter, bool& restart);
  bool StepNextVisibleEntryInRange(const TRecordSet& filter, const uint8_t* high_key, bool& restart);
  bool StepPriorVisibleEntryInRange(const TRecordSet& filter, const uint8_t* low_key, bool& restart);
  // Onto the next (previous) leaf page, position 1 (its last entry). False
  // when there is none; a failed fetch, an empty page or one whose keys lie
  // on the wrong side of the page left sets `restart`.
  bool MoveToNextLeafPage(bool& restart);
  bool MoveToPriorLeafPage(bool& restart);
  // From the position on, sets in `bitmap` the record of every entry not
  // above `high_key` (over `length`), walking the leaves.
  void MarkKeyRangeRecords(const uint8_t* high_key, uint32_t length, TRecordsBitmap& bitmap, bool& restart);
  // The same walk, calling visit(context, record) for each entry's record
  // (1..INT32_MAX).
  void VisitKeyRangeRecords(const uint8_t* high_key, uint32_t length, void (*visit)(void* context, int32_t record),
                            void* context, bool& restart);
  // Within the position's leaf, from its entry: how many entries have
  // record numbers running on by one (up going forward, down going
  // backward), at most `maximum`.
  int32_t CountSequentialRecords(int32_t maximum, bool forward);

  // --- Verification ---------------------------------------------------------------------
  // The subtree of `page` is sound: entries on every page, the first key
  // equal to `first_key` (when given), each child checked against its
  // parent entry's key and count, leaf records within 1..`record_count`,
  // the keys summing to `count`, keys in order within each page and from
  // each page to the next of its level, and the previous and next links of
  // every level chaining its pages in key order. Answers false at the first
  // fault (also a page met twice, or deeper than 64 levels).
  bool VerifyIndexPages(uint32_t page, const uint8_t* first_key, int64_t count, uint32_t record_count);

  // --- Pages ---------------------------------------------------------------------------
  // A cleared page for this index: the free-chain head (which must be
  // empty) or a new page at the end.
  TPageRef AllocIndexPage();
  // Empties the page and puts it at the head of the free-page chain.
  void FreeIndexPage(TPage& page);

 private:
  struct TDescent;

  uint32_t LastPage() const;
  // Walks along sibling links meet each page at most once: `walked` counts
  // the pages met, and past the pages the file holds (read lazily into
  // `bound`, so that short walks cost no call) the links run in a circle.
  void CheckWalk(uint32_t& walked, uint32_t& bound);
  // From the position on, visit(record) for every entry not above
  // `high_key` (over `length`), walking the leaves.
  template <typename TVisit>
  void WalkKeyRange(const uint8_t* high_key, uint32_t length, TVisit visit, bool& restart);
  [[noreturn]] void Corrupt() const;
  // A fetched page checked for its level: kind (root 0 or 3 at level 1, 1
  // or 2 below), the layout's key length, and entries.
  bool TryFetch(uint32_t number, TPageRef& page, bool& restart);
  TPageRef Fetch(uint32_t number);
  void CheckTreePage(const TPage& page, int32_t level) const;
  uint32_t ChildOf(const TPage& page, int32_t n) const;
  // From the root to a leaf, taking on each inner page the last entry below
  // the key (`not_above` false) or the last not above it (true), at least
  // 1; fills path_ and adds the keys before the chosen entries to
  // `before` when given (with key counts). False for an empty index or a
  // restart.
  bool Descend(const uint8_t* key, uint32_t length, bool not_above, TPageRef& leaf, int64_t* before,
               bool& restart, bool check_first_keys = false);
  // The keys before the first entry of `leaf`, where the index keeps no
  // counts: the entries of the leaves before it.
  int64_t KeysBeforeLeaf(const TPage& leaf, bool& restart);
  // path_ onto the next leaf in key order, going up and down the path;
  // false after the last leaf.
  bool AdvancePath(TPageRef& leaf, bool check_first_keys);
  // The entry of `record` with `key`: path_ and `leaf` at it.
  bool LocateEntry(const uint8_t* key, uint32_t record, bool check_first_keys, TPageRef& leaf);
  // The position on entry `entry` of `leaf`; `sequence` kSequenceUnknown
  // leaves it to be counted when asked for.
  static constexpr int64_t kSequenceUnknown = -1;
  void SetPosition(const TPage& leaf, int32_t entry, int64_t sequence);
  // The sequence number of the position, counted from the tree.
  int64_t SequenceOfPosition(bool& restart);
  // The first entry of `leaf` not below the key over `length`, moving on to
  // later leaves while there is none; false when no entry is.
  bool LowerBoundEntry(const uint8_t* key, uint32_t length, TPageRef& leaf, int32_t& entry, bool& restart);

  // Insertion and deletion (tree_insert.cpp, tree_delete.cpp).
  void InsertKeyWorker(const uint8_t* key, uint32_t record);
  void InsertKeyInPage(TPageRef& page, int32_t level, const uint8_t* key, uint32_t count, uint32_t reference);
  // Splits the overfull page at `level` of the path: a new root above a
  // root, else the new page's entry into the parent.
  void SplitOverfullPage(TPageRef& page, int32_t level);
  void PropagateFirstKey(int32_t level, const uint8_t* key);
  void SplitPage(TPage& page, TPage& new_page);
  void DeleteKeyWorker(const uint8_t* key, uint32_t record);
  void DeleteKeyFromPage(TPageRef& page, int32_t level);
  void MergeIntoLeftPage(TPageRef& page, TPageRef& left, TPageRef& parent, int32_t level, int32_t q);
  void MergeIntoRightPage(TPageRef& page, TPageRef& right, TPageRef& parent, int32_t level, int32_t q);
  void BalanceWithLeftPage(TPage& page, TPage& left, TPage& parent, int32_t q);
  void BalanceWithRightPage(TPage& page, TPage& right, TPage& parent, int32_t level, int32_t q);
  void UnlinkPage(TPage& page);
  void CollapseRoot(TPageRef& root);

  bool StepNext(const TRecordSet* filter, const uint8_t* high_key, bool& restart);
  bool StepPrior(const TRecordSet* filter, const uint8_t* low_key, bool& restart);
  // The keys under `number`, or -1 at the first fault; `count` -1 expects
  // none in particular.
  struct TVerifyWalk;
  int64_t VerifySubtree(uint32_t number, const uint8_t* first_key, int64_t count, uint32_t record_count,
                        int32_t depth, TVerifyWalk& walk);

  TIndexFile& file_;
  TDataCursor* cursor_;
  const TKeyLayout* layout_;
  TKeyLayout natural_;
  TDescentPath path_;
  TIndexPosition position_;
  // Whether position_.Sequence holds the position's sequence number.
  bool sequence_known_ = true;
  std::unique_ptr<TPage> leaf_;
  // Key work area of kKeyBufferSize bytes, sized when first used: a tree
  // made for one search never needs it.
  std::vector<uint8_t> first_key_;
};

}  // namespace engine
